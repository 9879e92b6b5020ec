// The configuration model of KaRemoteObject: deep equality and merge, configuration
// paths, the user-override rule, the merged view and the effective configuration text.
// The walks over JSON values keep their own work lists: values nested 128 deep must not
// exhaust a small fiber stack.

#include "remote/KaProxyObjectPaths.h"
#include "remote/KaRemoteObject.h"

#include "core/types/KaJsonArray.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

const KaJsonValue& nullValue() {
    static const KaJsonValue kNull;
    return kNull;
}

bool isNumber(const KaJsonValue& value) {
    return value.kind() == KaJsonValue::Kind::Int || value.kind() == KaJsonValue::Kind::Double;
}

// Integral and within the signed 64-bit range, so that the cast is exact and defined.
bool fitsInt64(const KaJsonValue& value) {
    if (value.kind() == KaJsonValue::Kind::Int)
        return true;
    const double d = value.doubleValue();
    // -2^63 is itself a valid value while 2^63 is one past the largest, hence ">=" below and "<"
    // above. NaN and the infinities fail isfinite.
    return std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

double asDouble(const KaJsonValue& value) {
    return value.kind() == KaJsonValue::Kind::Int ? static_cast<double>(value.intValue()) : value.doubleValue();
}

// Call only after fitsInt64 said yes: casting a double outside the 64-bit range is undefined.
std::int64_t asInt64(const KaJsonValue& value) {
    return value.kind() == KaJsonValue::Kind::Int ? value.intValue() : static_cast<std::int64_t>(value.doubleValue());
}

// Integral values are compared as integers because doubles merge large neighbours:
// 9007199254740993 and 9007199254740992 would both become 9007199254740992. An Int 1 equals a
// Double 1.0; 0.5 takes the double path.
bool numbersEqual(const KaJsonValue& a, const KaJsonValue& b) {
    if (fitsInt64(a) && fitsInt64(b))
        return asInt64(a) == asInt64(b);
    return asDouble(a) == asDouble(b); // NaN compares unequal to everything
}

// Equality of everything but the members and elements of containers, which the caller
// walks; sizes are compared here.
bool shallowEqual(const KaJsonValue& a, const KaJsonValue& b) {
    // Numbers go before the kind check, since Int and Double are different kinds that may hold
    // equal values.
    if (isNumber(a))
        return isNumber(b) && numbersEqual(a, b);
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case KaJsonValue::Kind::Null:
        return true;
    case KaJsonValue::Kind::Bool:
        return a.boolValue() == b.boolValue();
    case KaJsonValue::Kind::String:
        return a.stringValue() == b.stringValue();
    case KaJsonValue::Kind::Object:
        return a.objectValue().size() == b.objectValue().size();
    case KaJsonValue::Kind::Array:
        return a.arrayValue().size() == b.arrayValue().size();
    default:
        return false;
    }
}

bool isTouched(const KaMap<KaString, bool>* touched, const KaString& path) {
    if (touched == nullptr)
        return false;
    // collectLeafConfigPaths_ and mergeTouchedPathsFromMeta_ store normalized paths, so the lookup
    // must normalize too. The presence of a path counts, not the bool stored with it.
    const KaString normal = KaRemoteObject::normalizeConfigPath_(path);
    return !normal.empty() && touched->find(normal) != touched->end();
}

KaString childPath(const KaString& path, const std::string& name) {
    return path.empty() ? KaString(name) : path + "/" + KaString(name);
}

// The user-override rule for every case that needs no look at members: true when it
// decided (has/value hold the outcome), false when the members must be compared.
bool decideOverride(const KaJsonValue& desired, const KaJsonValue& base, const KaMap<KaString, bool>* touched,
                    const KaString& path, bool& has, KaJsonValue& value) {
    if (desired.isObject()) {
        // A touched object, or one over a base that is no object, is taken whole. The root is
        // exempt from the touched test, so two objects compared from the empty path are compared
        // member by member.
        if ((!path.empty() && isTouched(touched, path)) || !base.isObject()) {
            has = true;
            value = desired;
            return true;
        }
        return false;
    }
    // Arrays and scalars are compared as a whole. A touched value stays an override even when
    // equal: 5 over a base of 5 is dropped when untouched but kept when touched, so a later change
    // of the base does not show through.
    has = !KaRemoteObject::jsonDeepEqual_(desired, base) || isTouched(touched, path);
    if (has)
        value = desired;
    return true;
}

} // namespace

bool KaRemoteObject::jsonDeepEqual_(const KaJsonValue& a, const KaJsonValue& b) {
    std::vector<std::pair<const KaJsonValue*, const KaJsonValue*>> work{{&a, &b}};
    while (!work.empty()) {
        const auto [left, right] = work.back();
        work.pop_back();
        if (!shallowEqual(*left, *right))
            return false;
        if (left->isObject()) {
            const KaJsonObject& other = right->objectValue();
            // Looking names up one way is enough: shallowEqual has found equal sizes, so {a,b}
            // against {a,c} fails at "b".
            for (const auto& [name, value] : left->objectValue()) {
                const auto found = other.find(name);
                if (found == other.end())
                    return false;
                work.emplace_back(&value, &found->second);
            }
        } else if (left->isArray()) {
            const KaJsonArray& other = right->arrayValue();
            for (std::size_t i = 0; i < other.size(); ++i)
                work.emplace_back(&left->arrayValue()[i], &other[i]);
        }
    }
    return true;
}

// The source wins on a clash, except that object against object is merged member by member:
// {a:{x:1,y:2},b:3} with {a:{y:5},b:{z:1}} becomes {a:{x:1,y:5},b:{z:1}}. A null in the source
// replaces the value; it does not remove the name.
void KaRemoteObject::mergeObjectDeep_(KaJsonObject& target, const KaJsonObject& source) {
    if (&target == &source)
        return; // merging an object into itself changes nothing
    std::vector<std::pair<KaJsonObject*, const KaJsonObject*>> work{{&target, &source}};
    while (!work.empty()) {
        const auto [into, from] = work.back();
        work.pop_back();
        for (const auto& [name, value] : *from) {
            const auto found = into->find(name);
            // Queued pointers lead into the target while this loop may still insert names beside
            // them, so the container must not move its values on insertion.
            if (found != into->end() && found->second.isObject() && value.isObject())
                work.emplace_back(found->second.mutableObject(), &value.objectValue());
            else
                into->insert_or_assign(name, value);
        }
    }
}

void KaRemoteObject::ensureObjectRoot(KaJsonDocument& doc) {
    if (!doc.root().isObject())
        doc.root() = KaJsonValue(KaJsonObject());
}

// Empty segments are skipped, so "a//b\c" looks up a, b and c, and an empty path yields the root
// itself. Arrays are not indexed: a segment below anything but an object fails. The result is
// written only on success, and a stored null counts as found.
bool KaRemoteObject::tryFindValueNoLog_(const KaJsonValue& root, const KaString& path, KaJsonValue& out) {
    KaString separated = path;
    separated.replace("\\", "/");
    const KaJsonValue* current = &root;
    for (const KaString& segment : separated.split('/')) {
        if (segment.empty())
            continue;
        if (!current->isObject())
            return false;
        const auto found = current->objectValue().find(segment);
        if (found == current->objectValue().end())
            return false;
        current = &found->second;
    }
    out = *current;
    return true;
}

// Configuration paths are cut and cleaned exactly like object paths.
KaString KaRemoteObject::normalizeConfigPath_(const KaString& path) {
    return ka::ipc::normalizeProxyObjectPath(path);
}

// Yields the part of desired that the user layer must hold over base, or false with out untouched
// when there is none. {a:1,b:{x:1,y:2}} over {a:1,b:{x:1,y:3}} gives {b:{y:2}}; with "a" touched,
// a:1 is kept too. Names that only base has are not recorded, so leaving one out of desired does
// not remove it.
bool KaRemoteObject::buildUserOverrideValue_(const KaJsonValue& desired, const KaJsonValue& base, KaJsonValue& out,
                                             const KaMap<KaString, bool>* touched, const KaString& path) {
    bool has = false;
    KaJsonValue value;
    if (decideOverride(desired, base, touched, path, has, value)) {
        if (has)
            out = std::move(value);
        return has;
    }
    // Objects over objects: members are compared one level at a time on a work list.
    struct Frame {
        const KaJsonObject* desired;
        const KaJsonObject* base;
        KaString path;
        KaJsonObject::const_iterator next;
        KaJsonObject result;
    };
    std::vector<Frame> stack;
    stack.push_back({&desired.objectValue(), &base.objectValue(), path, desired.objectValue().begin(), {}});
    while (true) {
        Frame& frame = stack.back();
        if (frame.next == frame.desired->end()) {
            const bool frameHas = !frame.result.empty();
            // The result must be moved out before pop_back, which destroys the frame that the
            // reference names.
            KaJsonValue frameValue = frameHas ? KaJsonValue(std::move(frame.result)) : KaJsonValue();
            stack.pop_back();
            if (stack.empty()) {
                if (frameHas)
                    out = std::move(frameValue);
                return frameHas;
            }
            Frame& parent = stack.back();
            // parent.next still points at the member this frame was opened for and so gives its
            // name; it may advance only afterwards.
            if (frameHas)
                parent.result.insert_or_assign(parent.next->first, std::move(frameValue));
            ++parent.next;
            continue;
        }
        const auto& [name, member] = *frame.next;
        const auto foundBase = frame.base->find(name);
        // A missing base member is treated as null: an object is then taken whole, while a desired
        // null counts as equal and is kept only if touched.
        const KaJsonValue& memberBase = foundBase == frame.base->end() ? nullValue() : foundBase->second;
        KaString memberPath = childPath(frame.path, name);
        bool memberHas = false;
        KaJsonValue memberValue;
        if (decideOverride(member, memberBase, touched, memberPath, memberHas, memberValue)) {
            if (memberHas)
                frame.result.insert_or_assign(name, std::move(memberValue));
            ++frame.next;
        } else {
            const KaJsonObject* memberObject = &member.objectValue();
            const KaJsonObject* baseObject = &memberBase.objectValue();
            // push_back may move the frames, so the reference to the current one must not be used
            // after it; the loop fetches the top again.
            stack.push_back({memberObject, baseObject, std::move(memberPath), memberObject->begin(), {}});
        }
    }
}

// Arrays, scalars and nulls are leaves: {a:{b:1,c:[1,2]}} marks "a/b" and "a/c". An empty object
// marks nothing, and neither does a bare value with an empty prefix. Entries already in the map
// stay.
void KaRemoteObject::collectLeafConfigPaths_(const KaJsonValue& value, const KaString& prefix,
                                             KaMap<KaString, bool>& touched) {
    std::vector<std::pair<const KaJsonValue*, KaString>> work{{&value, prefix}};
    while (!work.empty()) {
        auto [current, path] = std::move(work.back());
        work.pop_back();
        if (current->isObject()) {
            for (const auto& [name, member] : current->objectValue()) {
                if (name != "__kaconfig__")
                    work.emplace_back(&member, childPath(path, name));
            }
        } else if (!path.empty()) {
            const KaString normal = normalizeConfigPath_(path);
            if (!normal.empty())
                touched[normal] = true;
        }
    }
}

// The order of the layers sets the precedence: user over local over global. mergedDoc_ is a
// snapshot, so a changed layer shows in it only after this has run again.
void KaRemoteObject::recomputeMerged_locked() {
    KaJsonObject merged;
    for (const KaJsonDocument* layer : {&globalDoc_, &localDoc_, &userDoc_}) {
        if (layer->root().isObject())
            mergeObjectDeep_(merged, layer->root().objectValue());
    }
    mergedDoc_ = KaJsonDocument(std::move(merged));
}

KaJsonObject KaRemoteObject::mergedCopy_locked_() const {
    return mergedDoc_.root().isObject() ? mergedDoc_.root().objectValue() : KaJsonObject();
}

KaString KaRemoteObject::effectiveConfigJson_locked_(KaJsonDocument::JsonFormat format) const {
    // Defaults and metadata go into a copy, which keeps them out of mergedDoc_.
    KaJsonDocument view(mergedCopy_locked_());
    for (const auto& [key, entry] : registeredConfig_) {
        KaJsonValue found;
        if (!tryFindValueNoLog_(view.root(), entry.path, found))
            view.find(entry.path, true) = entry.defaultValue;
    }
    // Comes last so that it replaces any "__kaconfig__" a layer brought along.
    injectTouchedMeta_locked_(view);
    KaString text;
    KaJsonDocument::generateJson(view.root(), text, format == KaJsonDocument::JsonFormat::Indented, 0);
    return text;
}

// Writes {"touched":["a/b"],"v":1} under "__kaconfig__", a form mergeTouchedPathsFromMeta_ can
// read back.
void KaRemoteObject::injectTouchedMeta_locked_(KaJsonDocument& doc) const {
    ensureObjectRoot(doc);
    KaJsonArray touched;
    for (const auto& [path, flag] : touchedPaths_) {
        const KaString normal = normalizeConfigPath_(path);
        if (!normal.empty())
            touched.push_back(KaJsonValue(normal));
    }
    KaJsonObject meta;
    meta.insert_or_assign("touched", KaJsonValue(std::move(touched)));
    meta.insert_or_assign("v", KaJsonValue(1));
    doc.root().mutableObject()->insert_or_assign("__kaconfig__", KaJsonValue(std::move(meta)));
}

// A hook runs while this loop walks registeredConfig_ and with the lock held, so it must neither
// register entries nor call the locking accessors; such work belongs in the notifications.
void KaRemoteObject::callChangeHooks_locked_(HookNotifications& notifications) {
    for (auto& [key, entry] : registeredConfig_) {
        if (entry.changeHook)
            entry.changeHook(notifications);
    }
}
