// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <optional>

namespace wrenlow::test::design {

// The window's design as the tests know it: every control's kind, parent, place and size in
// twips, fixed text and enabled flag. A copy kept apart from the window's own table, so that a
// slip in either shows; the form's test and the layout check both judge by this one.
enum class Kind { List, Frame, Label, TextBox, Button };

struct Control {
    const char* name;
    Kind kind;
    const char* parent;           // nullptr: the window
    int left, top, width, height; // twips
    const char* text;             // nullptr: set by start-up, or none
    std::optional<bool> enabled;  // empty: start-up decides
};

// 15 twips make one pixel at 96 dots per inch.
constexpr int kTwipsPerPixel = 15;
constexpr int kClientWidth = 5460;
constexpr int kClientHeight = 3705;

// Parents before their children.
// clang-format off
inline constexpr std::array<Control, 13> kControls{{
    {"lstOutput",     Kind::List,    nullptr,   120,  120, 5175, 1620, nullptr,         true},
    {"Frame1",        Kind::Frame,   nullptr,   120, 1800, 5175, 1815, nullptr,         true},
    {"Label4",        Kind::Label,   "Frame1",  120,  240,  855,  255, "Local host:",   true},
    {"txtLocalHost",  Kind::TextBox, "Frame1", 1320,  240, 1455,  285, nullptr,         false},
    {"Label5",        Kind::Label,   "Frame1", 3000,  240,  855,  255, "Local port:",   true},
    {"txtLocalPort",  Kind::TextBox, "Frame1", 4200,  240,  855,  285, nullptr,         false},
    {"Label2",        Kind::Label,   "Frame1",  120,  720,  975,  255, "Remote host:",  true},
    {"txtRemoteHost", Kind::TextBox, "Frame1", 1320,  720, 1455,  285, nullptr,         true},
    {"Label3",        Kind::Label,   "Frame1", 3000,  720, 1095,  255, "Remote port:",  true},
    {"txtRemotePort", Kind::TextBox, "Frame1", 4200,  720,  855,  285, nullptr,         true},
    {"Label1",        Kind::Label,   "Frame1",  120, 1080, 2055,  255, "Text to send:", true},
    {"txtSend",       Kind::TextBox, "Frame1",  120, 1320, 3735,  375, nullptr,         std::nullopt},
    {"cmdSend",       Kind::Button,  "Frame1", 4080, 1320,  855,  375, "Send",          std::nullopt},
}};
// clang-format on

} // namespace wrenlow::test::design
