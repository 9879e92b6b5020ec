/*
 * Hands text and parent to the base label, adding no behaviour.
 */
#include "console/VpnElidedLabel.h"

VpnElidedLabel::VpnElidedLabel(const KaString& text, KaWidget* parent) : KaElidedLabel(text, parent) {}

VpnElidedLabel::~VpnElidedLabel() = default;
