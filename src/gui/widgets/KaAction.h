/*
 * Keeps the state of one command and tells listeners when it changes. Each property set through
 * its setter goes to applyPropertyValue_, which is given the field, the hook and the property's
 * own signal. The hook sends the general changed() signal, so a menu can follow one signal instead
 * of one per property. The icon and submenu are plain members and announce nothing when assigned.
 */
#pragma once

#include "core/object/KaObject.h"
#include "gui/platform/KaImage.h"

class KaMenu;

// Like a plain property, but an effective change first announces changed() through its hook.
#define KA_ACTION_PROPERTY(Type, Name, ...)                                                                            \
public:                                                                                                                \
    virtual void on_##Name##_changed(const Type&) {                                                                    \
        changed();                                                                                                     \
    }                                                                                                                  \
    void Name##Changed(const Type& value) {                                                                            \
        KA_EMIT(KaAction, Name##Changed, value);                                                                       \
    }                                                                                                                  \
    void set##Name(const Type& value) {                                                                                \
        KaObject::applyPropertyValue_(this, &KaAction::Name##_, &KaAction::on_##Name##_changed,                        \
                                      &KaAction::Name##Changed, value);                                                \
    }                                                                                                                  \
    const Type& get##Name() const {                                                                                    \
        return Name##_;                                                                                                \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type Name##_ = Type(__VA_ARGS__);                                                                                  \
    bool Name##Registered_ =                                                                                           \
        registerProperty_(#Name, this, &KaAction::Name##_, &KaAction::on_##Name##_changed, &KaAction::Name##Changed);  \
                                                                                                                       \
public:

// A user command shown as one menu entry.
class KaAction : public KaObject {
    KA_CLASS(KaAction, KaObject)
public:
    explicit KaAction(KaObject* parent = nullptr) : KaObject(parent) {}

    // Only sends the signal: it neither tests Enabled nor flips Checked, so the caller has to do
    // both and pass the state that listeners should see.
    void triggered(bool checked) { KA_EMIT(KaAction, triggered, checked); }
    // Carries neither name nor value, so a listener has to read the properties it shows again.
    void changed() { KA_EMIT(KaAction, changed); }

    // The last argument is the starting value. Each field is declared ahead of its registration
    // flag, and members are initialised in that order, so the value exists before
    // registerProperty_ sees it. A subclass that overrides a hook has to call changed() itself, or
    // that property no longer announces it.
    KA_ACTION_PROPERTY(KaString, Text, "")
    KA_ACTION_PROPERTY(bool, Enabled, true)
    KA_ACTION_PROPERTY(bool, Checkable, false)
    KA_ACTION_PROPERTY(bool, Checked, false)
    KA_ACTION_PROPERTY(bool, Separator, false)
    // The key that does the same as the action ("Ctrl+Q"), shown at the right of its menu row.
    KA_ACTION_PROPERTY(KaString, ShortcutText, "")

    // Read and written by menus only.
    KaImage icon;
    // A bare pointer that this class neither deletes nor clears, so whoever sets it must reset it
    // before the menu goes away. Null means the entry opens no further menu.
    KaMenu* submenu = nullptr;
};

#undef KA_ACTION_PROPERTY
