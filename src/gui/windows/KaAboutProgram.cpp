#include "gui/windows/KaAboutProgram.h"

#include "gui/windows/KaAboutText.h"

namespace {

// A plain text as the editor's HTML reads it back.
KaString escaped(const KaString& text) {
    KaString out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

constexpr const char* kGrey = "<span style=\"color: rgb(107,114,128);\">";

} // namespace

KaString KaAboutProgram::dialogTitle() const {
    return empty() ? KaString("About Kalyx") : "About " + name;
}

KaString KaAboutProgram::html() const {
    if (empty())
        return KaString(kGrey) + "Version " + kKalyxVersion + "</span><br><br>" + kKalyxAboutBodyHtml + "<br><br>" +
               kGrey + "Built with Kalyx.</span>";
    KaString text = "<b>" + escaped(name) + "</b><br>";
    if (!version.empty())
        text += KaString(kGrey) + "Version " + escaped(version) + "</span><br>";
    if (!summary.empty())
        text += escaped(summary) + "<br>";
    // The framework once, by name and version: the program's box is not the framework's.
    return text + "<br>" + kGrey + "Built with Kalyx " + kKalyxVersion + "</span>";
}
