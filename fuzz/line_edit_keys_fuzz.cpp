// Keys and pastes into a spin box's line edit: each input byte pair picks a key (an
// editing keysym, a character code point of any value, or a Ctrl combination) and the
// spin box commits at the end. The field's positions stay on character starts of its
// text, valid UTF-8 stays valid, and the value stays within the range.

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/widgets/KeyEvent.h"

#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kKeys[] = {0xFF51, 0xFF53, 0xFF50, 0xFF57, 0xFF08, 0xFFFF, 0xFFE5, 0xFF0D,
                         0xFF8D, 0xFF1B, 0xFF52, 0xFF54, 0xFF09, 'a',    'x',    'v'};

bool validUtf8(const KaString& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

bool onBoundary(const KaString& text, std::uint64_t pos) {
    return pos <= text.size() && KaLineEdit::clampUtf8Boundary_(text, pos) == pos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static KaCoreApplication* app = new KaCoreApplication();
    (void)app;
    KaSpinBox box(nullptr);
    box.setRange(-50, 500);
    KaLineEdit* field = box.lineEdit();
    field->requestFocusOwnership_();
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        KeyEvent event(EventType::KeyPress, 0);
        const std::uint8_t pick = data[i];
        if (pick < 0x80) {
            event.key = kKeys[pick % 16];
            event.ctrl = (pick & 0x40) != 0;
            event.shift = (pick & 0x20) != 0;
        } else {
            // Any code point, encodable or not (surrogates, past U+10FFFF, negative).
            event.text = static_cast<int>((static_cast<std::uint32_t>(pick & 0x7F) << 24) |
                                          (static_cast<std::uint32_t>(data[i + 1]) << (pick & 0x0F)));
            event.key = 0x1000000 | (event.text & 0xFFFFFF);
            event.hasText = true;
        }
        field->keyPressEvent(&event);
        if (!event.isAccepted())
            box.keyPressEvent(&event);
        const KaString& text = field->getText();
        KALYX_FUZZ_CHECK(validUtf8(text));
        KALYX_FUZZ_CHECK(onBoundary(text, field->cursorPosition()));
        KALYX_FUZZ_CHECK(field->selectionAnchor() <= text.size() && field->selectionEnd() <= text.size());
        KALYX_FUZZ_CHECK(field->scrollOffset() <= text.size());
    }
    box.commitEdit();
    KALYX_FUZZ_CHECK(box.value() >= -50 && box.value() <= 500);
    KALYX_FUZZ_CHECK(field->getText() == KaString::number(box.value()));
    return 0;
}
