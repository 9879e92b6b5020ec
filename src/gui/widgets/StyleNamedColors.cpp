/*
 * Serves a fixed table from colour names to RGB values, built on the first call and then shared.
 */
#include "gui/widgets/StyleNamedColors.h"

// The keys are all lower case and nothing here folds case. The table is a static local, so the
// reference stays valid until program exit.
const KaMap<KaString, KaColor>& styleNamedColors() {
    // "green" is full green, the same as "lime", as sheets written for this toolkit expect.
    static const KaMap<KaString, KaColor> table = {
        {"red", {255, 0, 0}},       {"green", {0, 255, 0}},     {"blue", {0, 0, 255}},       {"yellow", {255, 255, 0}},
        {"black", {0, 0, 0}},       {"white", {255, 255, 255}}, {"gray", {128, 128, 128}},   {"cyan", {0, 255, 255}},
        {"magenta", {255, 0, 255}}, {"orange", {255, 165, 0}},  {"purple", {128, 0, 128}},   {"brown", {165, 42, 42}},
        {"pink", {255, 192, 203}},  {"lime", {0, 255, 0}},      {"olive", {128, 128, 0}},    {"navy", {0, 0, 128}},
        {"teal", {0, 128, 128}},    {"maroon", {128, 0, 0}},    {"silver", {192, 192, 192}}, {"gold", {255, 215, 0}},
    };
    return table;
}
