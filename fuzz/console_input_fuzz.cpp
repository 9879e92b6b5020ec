// What the console reads from outside, on any input: the agent's catalog and devices
// payloads turned into list rows, the destination range texts turned into rules, and
// log lines coloured. Rows never outnumber the payload's elements, every range the
// rules export reads back as the same rules, and highlighted ranges stay in the line.

#include "console/NeritVpnLogSyntaxHighlighter.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnRangeRuleSupport.h"
#include "console/VpnRangeRulesModel.h"

#include "core/types/KaJsonDocument.h"
#include "gui/text/KaTextDocument.h"

#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void checkPayloadRows(const KaString& text) {
    const KaJsonObject payload = parseJsonObjectOrEmpty(text);
    for (const char* key : {"hotspots", "devices"}) {
        const KaJsonArray& rows = payload[key].arrayValue();
        VpnHotspotListModel catalog;
        catalog.pendingId = "a";
        catalog.update(rows, "a", "b");
        VpnEndpointListModel devices;
        devices.update(rows);
        KALYX_FUZZ_CHECK(static_cast<std::size_t>(catalog.rowCount()) <= rows.size());
        KALYX_FUZZ_CHECK(catalog.rowCount() == devices.rowCount());
        for (const auto& row : catalog.entries())
            KALYX_FUZZ_CHECK(!row.name.empty() && !(row.pending && row.active));
        for (const auto& row : devices.entries())
            KALYX_FUZZ_CHECK(!row.title.empty());
    }
}

void checkRules(const KaString& text) {
    const NormalizedRange range = VpnRangeRuleSupport::normalizeRange_(text);
    KALYX_FUZZ_CHECK(range.valid == !range.normalized.empty());
    if (range.valid)
        KALYX_FUZZ_CHECK(VpnRangeRuleSupport::normalizeRange_(range.normalized).normalized == range.normalized);

    VpnRangeRulesModel rules;
    rules.appendCsvList_(text, true);
    rules.appendCsvList_(text, false);
    VpnRangeRulesModel again;
    again.appendCsvList_(rules.exportCsv_(true), true);
    again.appendCsvList_(rules.exportCsv_(false), false);
    // Invalid rules stay in the table but are never exported: the round trip keeps exactly
    // the valid ones.
    std::size_t validRows = 0;
    for (const auto& entry : rules.entries())
        validRows += entry.valid ? 1 : 0;
    KALYX_FUZZ_CHECK(static_cast<std::size_t>(again.rowCount()) == validRows);
    KALYX_FUZZ_CHECK(again.exportCsv_(true) == rules.exportCsv_(true));
    KALYX_FUZZ_CHECK(again.exportCsv_(false) == rules.exportCsv_(false));
}

void checkHighlighting(const KaString& text) {
    auto document = std::make_unique<KaTextDocument>();
    auto* highlighter = new NeritVpnLogSyntaxHighlighter(document.get());
    highlighter->setDocument(document.get());
    document->setPlainText(text);
    for (std::int32_t b = 0; b < document->blockCount(); ++b) {
        const KaTextBlock& block = document->block(b);
        const std::size_t length = block.text().size();
        for (const auto& range : block.layoutFormatRanges)
            KALYX_FUZZ_CHECK(range.start >= 0 && range.length > 0 &&
                             static_cast<std::size_t>(range.start) + static_cast<std::size_t>(range.length) <= length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kalyx::fuzz::kLoggerSilenced;
    const KaString text(reinterpret_cast<const char*>(data), size);
    checkPayloadRows(text);
    checkRules(text);
    checkHighlighting(text);
    return 0;
}
