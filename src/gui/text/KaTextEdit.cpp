// The rich text editor's model: runs kept in step with the text, the plain-text and
// HTML setters, and undo snapshots of the formatting. Layout and painting live in
// KaTextEditPaint.cpp.
#include "gui/text/KaTextEdit.h"

#include "gui/text/KaUtf8Walk.h"

#include <algorithm>
#include <cstring>

// Keeps a list of formatted runs whose joined bytes equal the piece table's text, and repeats
// insertions and erasures in that list. The edit hooks first check the runs against the text, then
// let the base class change the text, then change the runs at the same byte offsets. The setters
// replace text and formatting together. Changes to the runs or tables mark the derived indexes
// stale, so layout rebuilds them on next use. Undo carries copies of the formatting in a closure
// that puts them back.
KaTextEdit::KaTextEdit(KaWidget* parent) : KaPlainTextEdit(parent) {
    wrapAllowed_ = false; // rows are the text lines, so scrolling, painting and hit tests agree
    setReadOnly(true);
}

KaTextEdit::~KaTextEdit() = default;

// ---- Runs ----

void KaTextEdit::rebuildRunsFromPlainText() {
    runs_.clear();
    // Empty text gives an empty run list rather than one empty run, which is the state
    // ensureRunsInSync expects.
    if (pieceTable().length() > 0)
        runs_.push_back({pieceTable().toPlainText(), TextFormat()});
    runStartsStale_ = true;
}

// Compares the cheap byte totals first and the contents only when they agree. Runs "ab" and "cd"
// against the text "abcd" total 4, then match at offsets 0 and 2. On a mismatch the formatting is
// given up for a single default run.
void KaTextEdit::ensureRunsInSync() {
    const KaPieceTable& table = pieceTable();
    if (table.length() == 0) {
        if (!runs_.empty()) {
            runs_.clear();
            runStartsStale_ = true;
        }
        return;
    }
    std::uint64_t total = 0;
    for (const Run& run : runs_)
        total += run.text.size();
    bool inSync = !runs_.empty() && total == table.length();
    if (inSync) {
        const KaString text = table.toPlainText();
        std::uint64_t offset = 0;
        for (const Run& run : runs_) {
            // The equal totals checked above keep offset plus run size within the text, so this
            // comparison cannot read past its end.
            if (std::memcmp(text.data() + offset, run.text.data(), run.text.size()) != 0) {
                inSync = false;
                break;
            }
            offset += run.text.size();
        }
    }
    if (!inSync)
        rebuildRunsFromPlainText();
}

void KaTextEdit::normalizeRuns() {
    KaList<Run> merged;
    merged.reserve(runs_.size());
    for (Run& run : runs_) {
        if (run.text.empty())
            continue;
        // Compares with the last run kept, not the previous one in the list, so bold "ab", an
        // empty run and bold "cd" still join into "abcd".
        if (!merged.empty() && merged.back().format == run.format)
            merged.back().text += run.text;
        else
            merged.push_back(std::move(run));
    }
    runs_ = std::move(merged);
    runStartsStale_ = true;
}

void KaTextEdit::insertIntoRuns(std::uint64_t position, char byte, const TextFormat& format) {
    insertIntoRuns(position, KaString(1, byte), format);
}

// The first run whose end reaches the position takes the text, so at a boundary the left run is
// tried first. With bold "ab" and plain "cd", plain text inserted at 2 becomes a run of its own
// after "ab", and normalizeRuns then joins it to "cd".
void KaTextEdit::insertIntoRuns(std::uint64_t position, const KaString& text, const TextFormat& format) {
    if (text.empty())
        return;
    runStartsStale_ = true;
    if (runs_.empty()) {
        runs_.push_back({text, format});
        return;
    }
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        Run& run = runs_[i];
        const std::uint64_t end = start + run.text.size();
        // A position beyond the last run appends at the end instead of being refused.
        if (end < position) {
            if (i + 1 == runs_.size()) {
                if (run.format == format)
                    run.text += text;
                else
                    runs_.push_back({text, format});
                break;
            }
            start = end;
            continue;
        }
        const auto at = static_cast<std::ptrdiff_t>(i);
        if (run.format == format) {
            run.text.insert(static_cast<std::size_t>(position - start), text);
        } else if (position == start) {
            // Reached only for position 0, because at a later boundary the preceding run has
            // already taken the insertion.
            runs_.insert(runs_.begin() + at, Run{text, format});
        } else if (position < end) {
            // The tail is copied before the resize discards its bytes. Inserting at 1 in "ab"
            // leaves "a", the new run and "b".
            Run tail{run.text.substr(static_cast<std::size_t>(position - start)), run.format};
            run.text.resize(static_cast<std::size_t>(position - start));
            runs_.insert(runs_.begin() + at + 1, {Run{text, format}, std::move(tail)});
        } else {
            runs_.insert(runs_.begin() + at + 1, Run{text, format});
        }
        break;
    }
    normalizeRuns();
}

void KaTextEdit::eraseFromRuns_(std::uint64_t position, std::uint64_t count) {
    // Offsets are those before the erasure; each run loses its share of the range.
    const std::uint64_t to = position + count;
    std::uint64_t start = 0;
    for (Run& run : runs_) {
        // Taken before the erase, so start goes on counting in the old offsets. Erasing 3 bytes at
        // 1 from "ab", "cd", "ef" cuts 1 to 2, then 2 to 4, and stops with "a", an empty run and
        // "ef".
        const std::uint64_t end = start + run.text.size();
        const std::uint64_t cutFrom = std::max(position, start);
        const std::uint64_t cutTo = std::min(to, end);
        if (cutFrom < cutTo)
            run.text.erase(static_cast<std::size_t>(cutFrom - start), static_cast<std::size_t>(cutTo - cutFrom));
        start = end;
        if (start >= to)
            break;
    }
    normalizeRuns();
}

// ---- Edit hooks ----

void KaTextEdit::insertTextAt(std::uint64_t position, const KaString& text) {
    ensureRunsInSync();
    if (text.empty())
        return;
    const KaPieceTable& table = pieceTable();
    const std::uint64_t size = table.length();
    // Clamps to the text and steps back to a character start, so an insertion does not split a
    // multi-byte character.
    position = ka::text::characterStartAtOrBefore([&table](std::uint64_t at) { return table.charAt(at); },
                                                  std::min(position, size), size);
    TextFormat format;
    if (size > 0 && !runs_.empty()) {
        if (position == 0) {
            const auto first = std::find_if(runs_.begin(), runs_.end(), [](const Run& r) { return !r.text.empty(); });
            format = first != runs_.end() ? first->format : runs_.back().format;
        } else {
            std::uint64_t start = 0;
            format = runs_.back().format;
            for (const Run& run : runs_) {
                // New text takes the format of the byte before it. With bold "ab" and plain "cd",
                // position 2 looks at byte 1 and gives bold, while position 3 looks at byte 2 and
                // gives plain.
                if (position - 1 < start + run.text.size()) {
                    format = run.format;
                    break;
                }
                start += run.text.size();
            }
        }
    }
    KaPlainTextEdit::insertTextAt(position, text);
    insertIntoRuns(position, text, format);
}

void KaTextEdit::eraseTextAt(std::uint64_t position, std::uint64_t length) {
    ensureRunsInSync();
    const std::uint64_t size = pieceTable().length();
    if (length == 0 || position >= size)
        return;
    // Subtracting from the size avoids the overflow that position + length could hit with a huge
    // length.
    const std::uint64_t count = std::min(length, size - position);
    KaPlainTextEdit::eraseTextAt(position, count);
    eraseFromRuns_(position, count);
}

KaPlainTextEdit::EditState KaTextEdit::captureEditState() const {
    // Syncs before copying, so the snapshot's runs match the text captured with it.
    const_cast<KaTextEdit*>(this)->ensureRunsInSync();
    EditState state = KaPlainTextEdit::captureEditState();
    // The lists are captured by value, so later edits do not alter the snapshot. The editor is
    // captured by pointer, so the action may run only while it exists.
    state.restoreAction = [this, runs = runs_, lineFormats = lineFormats_, tables = tables_] {
        auto* self = const_cast<KaTextEdit*>(this);
        self->runs_ = runs;
        self->lineFormats_ = lineFormats;
        self->tables_ = tables;
        self->runStartsStale_ = true;
        self->tableLinesStale_ = true;
    };
    return state;
}

// ---- Setters ----

void KaTextEdit::dropFormatting_() {
    // Reads the piece table, so callers must replace the text before calling this.
    rebuildRunsFromPlainText();
    lineFormats_.clear();
    tables_.clear();
    tableLinesStale_ = true;
}

void KaTextEdit::setHtml(const KaString& html) {
    ParseResult result = parseHtmlFull(html);
    runs_ = std::move(result.runs);
    lineFormats_ = std::move(result.lineFormats);
    tables_ = std::move(result.tables);
    tableLinesStale_ = true;
    normalizeRuns();
    KaString text;
    for (const Run& run : runs_)
        text += run.text;
    // The base version is called by name because the override would drop the formatting just
    // parsed.
    KaPlainTextEdit::setPlainText(text);
    // If the base class stored a text that differs from the joined runs, this falls back to one
    // plain run.
    ensureRunsInSync();
    update();
}

void KaTextEdit::setPlainText(const KaString& text) {
    KaPlainTextEdit::setPlainText(text);
    dropFormatting_();
    update();
}

void KaTextEdit::appendPlainText(const KaString& text) {
    KaPlainTextEdit::appendPlainText(text);
    // Appending drops the formatting of the earlier text too, not just that of the added part.
    dropFormatting_();
    update();
}

void KaTextEdit::clear() {
    KaPlainTextEdit::clear();
    runs_.clear();
    runStartsStale_ = true;
    lineFormats_.clear();
    tables_.clear();
    tableLinesStale_ = true;
    update();
}
