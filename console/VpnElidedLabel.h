#pragma once

// The users card's one-line labels: the framework's label that ends in "…" when its text
// is wider than its room, under the console's own class name, which its widget table and
// the checks of its windows use.

#include "gui/controls/KaElidedLabel.h"

class VpnElidedLabel : public KaElidedLabel {
    KA_CLASS(VpnElidedLabel, KaElidedLabel)

public:
    explicit VpnElidedLabel(const KaString& text = KaString(), KaWidget* parent = nullptr);
    ~VpnElidedLabel() override;
};
