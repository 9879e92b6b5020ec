/*
 * Works out a field's frame in layers: built-in defaults, then the sheet, then the hover shade,
 * each overwriting parts of the one before.
 */
#include "gui/controls/KaFieldFrameLook.h"

#include "gui/controls/KaControlColors.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/WidgetState.h"

KaFieldFrameLook KaFieldFrameLook::resolve(KaWidget& field, const StyleSheet* sheet, bool framed) {
    KaFieldFrameLook look;
    look.borderWidth = framed ? 1 : 0;
    look.radius = framed ? 12 : 0;
    look.opacity = framed ? 1.0f : 0.0f;
    look.fill = framed;
    if (sheet != nullptr) {
        const KaWidget::ResolvedStyleSnapshot_& s = field.resolvedStyleSnapshot_(field.styleStateFlags_());
        if (s.hasBackground) {
            // A background the sheet hides leaves the default white in place, so the lightness
            // below is then judged from white.
            look.fill = s.backgroundVisible;
            if (look.fill) {
                look.background = s.background;
                look.opacity = s.backgroundAlpha;
            }
        }
        field.resolveBorder(sheet, look.border, look.borderWidth, look.radius);
    }
    // Must come before the hover shade alters the background, since both hover choices below
    // depend on it.
    look.light = isLightColor(look.background);
    if (field.getHover() && field.isEnabledInHierarchy()) {
        // Background and border are tested separately: a sheet that sets only one for hover still
        // gets the built-in shade for the other.
        if (!field.hasExplicitStyledStateProperty(StateHover, "background-color"))
            look.background = look.light ? KaColor{250, 251, 253} : shiftedColor(look.background, 5);
        if (!field.hasExplicitStyledStateProperty(StateHover, "border-color"))
            look.border = look.light ? KaColor{150, 150, 150} : KaColor{85, 85, 85};
    }
    return look;
}
