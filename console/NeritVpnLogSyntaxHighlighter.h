#pragma once

// Colours the console's log view: the time stamp at the start of a line and a
// fixed set of whole words (traffic, discovery, errors, connection states).

#include "gui/text/KaSyntaxHighlighter.h"
#include "gui/text/KaTextCharFormat.h"

class NeritVpnLogSyntaxHighlighter : public KaSyntaxHighlighter {
    KA_CLASS(NeritVpnLogSyntaxHighlighter, KaSyntaxHighlighter)

public:
    explicit NeritVpnLogSyntaxHighlighter(KaObject* parent = nullptr);
    ~NeritVpnLogSyntaxHighlighter() override;

    const KaTextCharFormat& timeStampFormat() const { return timeStampFormat_; }
    const KaTextCharFormat& accentFormat() const { return accentFormat_; }
    const KaTextCharFormat& infoFormat() const { return infoFormat_; }
    const KaTextCharFormat& successFormat() const { return successFormat_; }
    const KaTextCharFormat& errorFormat() const { return errorFormat_; }

protected:
    void highlightBlock(const KaString& text) override;

    // Records the format for every occurrence of the keyword that stands as a word of
    // its own: no ASCII letter or digit right before or after it (case matters).
    void highlightKeyword_(const KaString& text, const char* keyword, const KaTextCharFormat& format);

private:
    KaTextCharFormat timeStampFormat_;
    KaTextCharFormat accentFormat_;
    KaTextCharFormat infoFormat_;
    KaTextCharFormat successFormat_;
    KaTextCharFormat errorFormat_;
};
