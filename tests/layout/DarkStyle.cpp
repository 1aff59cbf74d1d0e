// SPDX-License-Identifier: MIT
// A style plugin for pictures and checks of the window in a dark palette: Fusion, with a dark
// palette in place of the one the platform gives. Qt lets the application's style polish the
// palette, so the real program runs dark, unchanged:
//   QT_PLUGIN_PATH=<dir above styles/> QT_STYLE_OVERRIDE=WrenlowDark wrenlow
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStylePlugin>

namespace {

class DarkStyle : public QProxyStyle {
public:
    DarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    using QProxyStyle::polish;
    void polish(QPalette& palette) override { palette = standardPalette(); }

    QPalette standardPalette() const override
    {
        // Greys of a common dark desktop; disabled text stays readable, at 4.5:1 on its base.
        const QColor window(0x2D, 0x2D, 0x30);
        const QColor base(0x1E, 0x1E, 0x1E);
        const QColor text(0xE8, 0xE8, 0xE8);
        const QColor disabled(0x9A, 0x9A, 0x9A);
        QPalette dark(text, window, window.lighter(150), window.darker(150), window.darker(120), text, text, base,
                      window);
        dark.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
        dark.setColor(QPalette::Disabled, QPalette::Text, disabled);
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
        dark.setColor(QPalette::Disabled, QPalette::Base, window);
        dark.setColor(QPalette::AlternateBase, window);
        dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::ToolTipBase, base);
        dark.setColor(QPalette::ToolTipText, text);
        dark.setColor(QPalette::PlaceholderText, disabled);
        dark.setColor(QPalette::Link, QColor(0x6C, 0xB4, 0xEE));
        return dark;
    }
};

class DarkStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "DarkStyle.json")

public:
    QStyle* create(const QString& key) override
    {
        return key.compare(QStringLiteral("WrenlowDark"), Qt::CaseInsensitive) == 0 ? new DarkStyle : nullptr;
    }
};

} // namespace

#include "DarkStyle.moc"
