#pragma once

class KaWidget;

// Repaints a text field for its caret's blink. update() would also drop the size hints of
// the field and of every widget above it, since what a widget repaints for may change
// them; a blink changes none, and a page in a scroll area would have all its layouts
// read their hints again twice a second. GUI thread only.
void kaRepaintCaret(KaWidget* widget);
