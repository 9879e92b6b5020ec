#pragma once

#include "core/object/KaObject.h"

// A property of a control: private storage, registration by name while the members are
// built, a change hook the class defines (declared here, so it can repaint), the change
// signal and the typed accessors set<Name> / get<Name>. Leaves the access at public.
#define KA_CONTROL_PROPERTY(Class, Type, Name, ...)                                                                    \
public:                                                                                                                \
    virtual void on_##Name##_changed(const Type& value);                                                               \
    void Name##Changed(const Type& value) {                                                                            \
        KA_EMIT(Class, Name##Changed, value);                                                                          \
    }                                                                                                                  \
    void set##Name(const Type& value) {                                                                                \
        KaObject::applyPropertyValue_(this, &Class::Name##_, &Class::on_##Name##_changed, &Class::Name##Changed,       \
                                      value);                                                                          \
    }                                                                                                                  \
    const Type& get##Name() const {                                                                                    \
        return Name##_;                                                                                                \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type Name##_ = Type(__VA_ARGS__);                                                                                  \
    bool Name##Registered_ =                                                                                           \
        registerProperty_(#Name, this, &Class::Name##_, &Class::on_##Name##_changed, &Class::Name##Changed);           \
                                                                                                                       \
public:
