#pragma once

#include <cstdint>

// Abstract event delivered to a KaObject; the object model's own events and the GUI's
// input and paint events derive from it.
class KaEvent {
public:
    // Event type numbers used by the object model itself.
    enum Type : std::int32_t {
        None = 0,
        DeferredDelete = 2,
        ChildAdded = 3,
        ChildRemoved = 4,
    };

    explicit KaEvent(std::int32_t type) : type_(type) {}
    virtual ~KaEvent() = default;

    // A new heap copy of the same class, flags included.
    virtual KaEvent* clone() const = 0;

    std::int32_t type() const { return type_; }

    bool isAccepted() const { return accepted_; }
    void setAccepted(bool accepted) { accepted_ = accepted; }
    void accept() { accepted_ = true; }
    void ignore() { accepted_ = false; }

    // Carried along by clone() for derived event classes; the object model does not read it.
    bool auxiliaryFlag() const { return auxiliary_; }
    void setAuxiliaryFlag(bool value) { auxiliary_ = value; }

    // Set by the application's delivery while the event passes through filters and event().
    bool isInDelivery() const { return inDelivery_; }
    void setInDelivery(bool value) { inDelivery_ = value; }

protected:
    KaEvent(const KaEvent&) = default;
    KaEvent& operator=(const KaEvent&) = default;

private:
    std::int32_t type_;
    bool accepted_ = false;
    bool auxiliary_ = false;
    bool inDelivery_ = false;
};
