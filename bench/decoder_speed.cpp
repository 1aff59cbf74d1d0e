// SPDX-License-Identifier: MIT
// How fast received bytes become text: the socket's decoder against ICU's u_strFromUTF8WithSub,
// which reads broken UTF-8 the same way, and Qt's QStringDecoder, which does not, on the
// benchmark's random datagrams and on printable ASCII of the same sizes. Prints one Markdown
// row per content: nanoseconds per byte, the best of several passes over the same datagrams.
#include "Payload.h"
#include "Utf8Decoder.h"

#include <QStringDecoder>

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace wrenlow::bench;

namespace {

constexpr int kDatagrams = 400;
constexpr int kPasses = 7;

template<typename Decode>
double bestNsPerByte(const std::vector<std::vector<char>>& datagrams, std::size_t bytes, Decode&& decode)
{
    double best = 1e30;
    for (int pass = 0; pass < kPasses; ++pass) {
        const std::uint64_t start = monotonicNs();
        std::size_t units = 0;
        for (const auto& d : datagrams)
            units += decode(d);
        const double ns = static_cast<double>(monotonicNs() - start);
        // The units are used, so no pass can be left out.
        if (units == 0 && bytes > 0)
            std::fprintf(stderr, "no text\n");
        best = std::min(best, ns / static_cast<double>(bytes));
    }
    return best;
}

} // namespace

int main()
{
    std::printf("| content | Utf8Decoder | ICU u_strFromUTF8WithSub | QStringDecoder | ICU ÷ Utf8Decoder | Qt ÷ "
                "Utf8Decoder |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const int kind : {BlastPlan::kRandomSize, BlastPlan::kRandomSizeText}) {
        BlastPlan plan;
        plan.size = kind;
        plan.seed = 7;
        std::vector<std::vector<char>> datagrams;
        std::size_t bytes = 0;
        for (int i = 0; i < kDatagrams; ++i) {
            std::vector<char> d(kMaxPayloadIPv4);
            d.resize(makePayload(plan, static_cast<std::uint64_t>(i), 0, d.data()));
            bytes += d.size();
            datagrams.push_back(std::move(d));
        }
        QString text;
        const double ours = bestNsPerByte(datagrams, bytes, [&](const std::vector<char>& d) {
            wrenlow::Utf8Decoder::decode(QByteArrayView(d.data(), static_cast<qsizetype>(d.size())), text);
            return static_cast<std::size_t>(text.size());
        });
        // Each decodes into one reused string, as the socket does, so that none pays for an
        // allocation per datagram that the others do not.
        const double icu = bestNsPerByte(datagrams, bytes, [&](const std::vector<char>& d) {
            // One UTF-16 unit per byte at most, and room for ICU's terminating zero.
            text.resize(static_cast<qsizetype>(d.size()) + 1);
            int32_t length = 0;
            int32_t substitutions = 0;
            UErrorCode status = U_ZERO_ERROR;
            u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()), &length,
                                 d.data(), static_cast<int32_t>(d.size()), 0xFFFD, &substitutions, &status);
            text.truncate(U_SUCCESS(status) ? length : 0);
            return static_cast<std::size_t>(text.size());
        });
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const double qt = bestNsPerByte(datagrams, bytes, [&](const std::vector<char>& d) {
            const QByteArrayView view(d.data(), static_cast<qsizetype>(d.size()));
            text.resize(decoder.requiredSpace(view.size()));
            const QChar* end = decoder.appendToBuffer(text.data(), view);
            text.truncate(end - text.constData());
            return static_cast<std::size_t>(text.size());
        });
        std::printf("| %s | %.3f ns/byte | %.3f ns/byte | %.3f ns/byte | %.2f× | %.2f× |\n",
                    kind == BlastPlan::kRandomSize ? "random bytes" : "printable text", ours, icu, qt, icu / ours,
                    qt / ours);
    }
    return 0;
}
