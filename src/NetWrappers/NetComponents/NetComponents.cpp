// libNetComponents: the network component library's entry points over the component model
// (ComponentModel.h): a property store for every family, `config:`, list appends, and the
// network backends; plus, in the test build, the recorder and the scripted answers of
// NetComponentsTest.h.

#define NET_COMPONENT_API __attribute__((visibility("default")))
#include "NetWrappers/NetComponentEntryPoints.h"
#include "NetWrappers/NetComponents/ComponentModel.h"
#include "NetWrappers/NetComponents/NetComponentsTest.h"
#include "Platform/ThreadSafety.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace netcomponents {

#include "NetWrappers/NetComponentTables.inc"

// Number of entries in kFamilies; family indices run from 0 to kFamilyCount - 1.
constexpr int kFamilyCount = static_cast<int>(std::size(kFamilies));

// No range check: the caller passes a family index in [0, kFamilyCount).
const NetComponentFamily& familyAt(int family)
{
    return kFamilies[family];
}

// Property ids are 1-based, so id 3 reads properties[2]. An id of 0, one past propertyCount, or a
// table slot whose kind is 0 gives null.
const NetComponentProperty* propertyOf(int family, int id)
{
    const NetComponentFamily& f = kFamilies[family];
    if (id < 1 || static_cast<std::size_t>(id) > f.propertyCount || !f.properties[id - 1].kind)
        return nullptr;
    return &f.properties[id - 1];
}

// Method ids are 1-based like property ids; a slot with no selector counts as absent.
const NetComponentMethod* methodOf(int family, int id)
{
    const NetComponentFamily& f = kFamilies[family];
    if (id < 1 || static_cast<std::size_t>(id) > f.methodCount || !f.methods[id - 1].selector)
        return nullptr;
    return &f.methods[id - 1];
}

// Matches the getter name, or the setter name for a write-only property, and answers the 1-based
// id; 0 means no property has that name.
int propertyNamed(int family, const char* name)
{
    const NetComponentFamily& f = kFamilies[family];
    for (std::size_t i = 0; i < f.propertyCount; ++i) {
        const NetComponentProperty& p = f.properties[i];
        const char* key = p.getter ? p.getter : p.setter;
        if (key && std::strcmp(key, name) == 0)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

std::string notSupported(const char* selector)
{
    // Used whenever a Set or Do reaches no backend that handles it.
    return std::string("'") + selector + "' is not supported by this build";
}

// A missing id reads as a shared default Value and adds nothing to the map.
const Value& Component::value(int id) const
{
    static const Value empty;
    const auto found = values.find(id);
    return found == values.end() ? empty : found->second;
}

// Sizes the list to the current count property, a negative count counting as 0; a property with no
// count gets an empty list. The map entry is created if absent, and the caller receives a copy.
std::vector<Value> Component::entries(int id)
{
    const NetComponentProperty* p = propertyOf(family, id);
    std::vector<Value>& list = lists[id];
    // A backend may set a count without touching the lists: entries past the end read empty.
    list.resize(static_cast<std::size_t>(p && p->countId ? std::max(0, number(p->countId)) : 0));
    return list;
}

// members lists one property id per added value, and the first member's countId names the count.
// Example: count 2 with three values pads or trims each named list to 2 entries, then appends one,
// making 3; the count is stored as 3.
void Component::append(const int* members, const std::vector<Value>& added)
{
    const int countId = propertyOf(family, members[0])->countId;
    const int count = std::max(0, number(countId));
    for (std::size_t i = 0; i < added.size(); ++i) {
        std::vector<Value>& list = lists[members[i]];
        list.resize(static_cast<std::size_t>(count));
        list.push_back(added[i]);
    }
    // Members the method does not name get an empty entry, so every list keeps the count.
    store(countId, count + 1);
    const NetComponentFamily& f = kFamilies[family];
    for (std::size_t id = 1; id <= f.propertyCount; ++id)
        if (f.properties[id - 1].countId == countId)
            lists[static_cast<int>(id)].resize(static_cast<std::size_t>(count + 1));
}

// Sets the count to 0 and drops every list counted by it, so later reads through entries() find
// them empty.
void Component::clearList(int countId)
{
    store(countId, 0);
    const NetComponentFamily& f = kFamilies[family];
    for (std::size_t id = 1; id <= f.propertyCount; ++id)
        if (f.properties[id - 1].countId == countId)
            lists.erase(static_cast<int>(id));
}

// Returns the code so a caller can write return c.fail(...).
int Component::fail(int code, std::string text)
{
    errorCode = code;
    errorText = std::move(text);
    return code;
}

// Returns false once the component has been destroyed, including by the sink itself during this
// event; with no sink nothing is called.
bool Component::fire(int event, std::vector<void*>& slots, std::vector<int>& lengths)
{
    if (!sink || !alive)
        return alive;
    sink(context, event, static_cast<int>(slots.size()), slots.data(), lengths.data());
    return alive;
}

} // namespace netcomponents

namespace {

using namespace netcomponents;
using vistel::Locker;
using vistel::Mutex;

// Returned by GetLastError when the handle names no component of the family.
constexpr const char* kInvalidHandleText = "Invalid component handle.";
// More argument slots than any family's method has; a larger count is not read.
constexpr int kMostArguments = 64;

// One scripted result: for a Do, slot picks which argument slot it fills, while a Get always uses
// 0.
struct Answer {
    int slot = 0;
    // A bytes answer returns a copy of bytes, or a null address when nullBytes is set; otherwise
    // word is returned as is.
    bool isBytes = false;
    bool nullBytes = false;
    std::string bytes;
    std::intptr_t word = 0;
    // Written to the caller's length, whatever the actual size of bytes.
    int length = 0;
};

// call is the C view handed to tests; slots and bytes run in parallel, and each slot's bytes
// pointer points into the matching copy.
struct RecordedCall {
    NetComponentsCall call{};
    std::vector<NetComponentsSlot> slots;
    std::vector<std::vector<unsigned char>> bytes;
};

// A null handle means the next call on any component; slots and lengths are kept as the caller's
// pointers, not copied.
struct PendingEvent {
    void* handle;
    int event;
    int argumentCount;
    void** slots;
    int* lengths;
};

struct Failure {
    int code;
    std::optional<std::string> text; // none: GetLastError answers a null address
};

using Key = std::pair<int, int>; // family, id
using ComponentRef = std::shared_ptr<Component>;

// The registry and the test controls. Its lock is held only for look-ups and records, never
// while a component works or an event sink runs: a call holds its component by reference, so a
// Destroy from inside a handler leaves the object alive until that call returns.
struct State {
    // Guards every field below.
    Mutex mutex;
    // Keyed by the handle value; each entry holds one reference, and a call in progress holds
    // another.
    std::map<std::uintptr_t, ComponentRef> components GUARDED_BY(mutex);
    // Only ever increases; it makes each new handle.
    std::uintptr_t handlesMade GUARDED_BY(mutex) = 0;
    // Per family, the latest handle Create returned, or null once that component is destroyed.
    std::map<int, void*> lastCreated GUARDED_BY(mutex);
    // False until the first Reset; while false, record() uses a scratch record and recordSlot does
    // nothing.
    bool recording GUARDED_BY(mutex) = false;
    std::deque<RecordedCall> calls GUARDED_BY(mutex);
    // Scripted Get results by family and property id; when present, one replaces the property
    // store.
    std::map<Key, Answer> getAnswers GUARDED_BY(mutex);
    // Sets listed here succeed with 0 and store nothing.
    std::set<Key> acceptedSets GUARDED_BY(mutex);
    // Scripted Do results by family and method id; an empty list still makes the Do succeed.
    std::map<Key, std::vector<Answer>> doAnswers GUARDED_BY(mutex);
    // One-shot: the next Create, Get, Set or Do on a live component takes and clears it.
    std::optional<Failure> failNext GUARDED_BY(mutex);
    // Queued by FireDuringNextCall and taken by the next call that matches each event's handle.
    std::deque<PendingEvent> pendingEvents GUARDED_BY(mutex);
};

// Made on first use: loading the library runs no constructor.
State& state()
{
    // A function-local static is built on first call, and C++ makes that first construction run
    // once even across threads.
    static State instance;
    return instance;
}

#ifdef NET_COMPONENTS_TEST_CONTROLS
// Answers -1 for a null or unknown prefix; scripts under -1 never match a real family.
int familyOf(const char* prefix)
{
    for (int i = 0; prefix && i < kFamilyCount; ++i)
        if (std::strcmp(kFamilies[i].prefix, prefix) == 0)
            return i;
    return -1;
}
#endif

// Also checks the family, so a handle made by one family's Create is rejected by another family's
// entry points.
ComponentRef find(State& s, int family, void* handle) REQUIRES(s.mutex)
{
    const auto found = s.components.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == s.components.end() || found->second->family != family)
        return nullptr;
    return found->second;
}

// Records a call while the recorder is on (from the first NetComponentsTest_Reset); otherwise
// answers a scratch record that the next call overwrites.
RecordedCall& record(State& s, int family, int entry, void* handle) REQUIRES(s.mutex)
{
    // Per thread, so concurrent calls with the recorder off never share one scratch record.
    static thread_local RecordedCall scratch;
    RecordedCall& r = s.recording ? s.calls.emplace_back() : (scratch = RecordedCall());
    r.call.prefix = family >= 0 ? kFamilies[family].prefix : "";
    r.call.entry = entry;
    r.call.handle = handle;
    // -1 means no length pointer; get overwrites it when one is given.
    r.call.lengthGiven = -1;
    return r;
}

// Adds one slot; `kind` 's' copies up to the NUL, 'c'/'d' copies `length` bytes, anything
// else is not an address.
void recordSlot(State& s, RecordedCall& r, void* word, int length, char kind) REQUIRES(s.mutex)
{
    // With the recorder off no slot is kept, so the scratch record stays empty.
    if (!s.recording)
        return;
    NetComponentsSlot slot{};
    slot.word = reinterpret_cast<std::uintptr_t>(word);
    slot.length = length;
    slot.isAddress = kind == 's' || kind == 'c' || kind == 'd';
    std::vector<unsigned char> copy;
    // A null address is recorded as a word with no bytes; a negative length for 'c' or 'd' copies
    // nothing.
    if (slot.isAddress && word) {
        const auto* bytes = static_cast<const unsigned char*>(word);
        const std::size_t count = kind == 's' ? std::strlen(static_cast<const char*>(word))
                                              : static_cast<std::size_t>(length > 0 ? length : 0);
        copy.assign(bytes, bytes + count);
    }
    r.slots.push_back(slot);
    r.bytes.push_back(std::move(copy));
    // Point the C view at the stored copies (the vectors may have moved).
    for (std::size_t i = 0; i < r.slots.size(); ++i) {
        r.slots[i].bytes = r.slots[i].isAddress && r.slots[i].word ? r.bytes[i].data() : nullptr;
        r.slots[i].byteCount = static_cast<int>(r.bytes[i].size());
    }
    r.call.slots = r.slots.data();
    r.call.slotCount = static_cast<int>(r.slots.size());
}

// Starts a Get, Set or Do on a live component: clears its error and answered buffers, takes a
// pending failure and the events queued for this call.
struct CallStart {
    std::optional<Failure> failure;
    std::vector<PendingEvent> events;
};

// Runs under the lock. Errors and answer buffers are reset before the call, so GetLastError
// afterwards sees only this call's outcome: an empty text on success, not null.
CallStart startCall(State& s, Component& c, void* handle) REQUIRES(s.mutex)
{
    c.errorCode = 0;
    c.errorText = std::string();
    c.answers.clear();
    CallStart start;
    // The pending failure goes to whichever live component is called next, whatever its family.
    start.failure = std::exchange(s.failNext, std::nullopt);
    // Events for this handle or for any handle leave the queue in order; the rest keep their
    // places.
    for (auto it = s.pendingEvents.begin(); it != s.pendingEvents.end();) {
        if (!it->handle || it->handle == handle) {
            start.events.push_back(*it);
            it = s.pendingEvents.erase(it);
        } else {
            ++it;
        }
    }
    return start;
}

// A failure with no text leaves errorText empty, so GetLastError answers a null address.
int applyFailure(Component& c, const Failure& failure)
{
    c.errorCode = failure.code;
    c.errorText = failure.text;
    return failure.code;
}

// The returned pointer lives in c.answers, which the component's next Get, Set or Do clears.
const char* keep(Component& c, std::string bytes)
{
    return c.answers.emplace_back(std::move(bytes)).c_str();
}

const char* answerBytes(Component& c, const Answer& answer)
{
    // A null-bytes answer returns null and keeps nothing.
    return answer.nullBytes ? nullptr : keep(c, answer.bytes);
}

std::string propertyName(const NetComponentProperty& p)
{
    // For a property with neither name this would build a string from null; propertyOf's callers
    // reach it only with table entries that have at least one.
    return p.getter ? p.getter : p.setter;
}

// The value a Set passes, by the property's kind.
std::optional<Value> valueOf(const NetComponentProperty& p, void* word, int length)
{
    // Kind 's' copies up to the NUL, and a null address gives empty bytes.
    Value v;
    switch (p.kind) {
    case 's':
        if (word)
            v.bytes = static_cast<const char*>(word);
        break;
    case 'c':
        // Kind 'c' needs a non-negative length, and a positive length needs an address; a null
        // address with length 0 gives empty bytes.
        if (length < 0 || (!word && length > 0))
            return std::nullopt;
        if (word)
            v.bytes.assign(static_cast<const char*>(word), static_cast<std::size_t>(length));
        break;
    case 'b':
        // Kind 'b' turns any non-null word into 1. Example: (void*)5 stores 1.
        v.number = word != nullptr ? 1 : 0;
        break;
    default:
        // Any other kind keeps the word's value narrowed to 32 bits.
        v.number = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(word));
        break;
    }
    return v;
}

// A property counts list entries when any property of the family names it as its countId.
bool isCount(int family, int id)
{
    const NetComponentFamily& f = kFamilies[family];
    for (std::size_t i = 0; i < f.propertyCount; ++i)
        if (f.properties[i].countId == id)
            return true;
    return false;
}

int badIndex(Component& c, const NetComponentProperty& p, int index, std::size_t count)
{
    return c.fail(NetComponentsTest_BadIndex, "Index " + std::to_string(index) + " is out of range for '" +
                                                  propertyName(p) + "' (" + std::to_string(count) + " entries).");
}

// Failures return null with the error set. Bytes kinds return a kept copy and set *length to its
// size; other kinds return the number itself as the address.
void* storeGet(Component& c, int id, int index, int* length)
{
    const NetComponentProperty* p = propertyOf(c.family, id);
    if (!p) {
        c.fail(NetComponentsTest_UnknownProperty, "Unknown property id " + std::to_string(id) + ".");
        return nullptr;
    }
    if (!p->getter) {
        c.fail(NetComponentsTest_WriteOnly, "'" + std::string(p->setter) + "' is write-only.");
        return nullptr;
    }
    Value v;
    // Indexed reads go through entries(), so the valid range is 0 to count - 1 even if no entry
    // was ever written.
    if (p->indexed) {
        const std::vector<Value> list = c.entries(id);
        if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
            badIndex(c, *p, index, list.size());
            return nullptr;
        }
        v = list[static_cast<std::size_t>(index)];
    } else {
        v = c.value(id);
    }
    if (p->kind == 's' || p->kind == 'c') {
        if (length)
            *length = static_cast<int>(v.bytes.size());
        return const_cast<char*>(keep(c, std::move(v.bytes)));
    }
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(v.number));
}

// Checks run in order: known id, writable, valid value, action, indexed entry, count, plain value.
// The first that applies decides the result.
int storeSet(Component& c, int id, int index, void* word, int length)
{
    const NetComponentProperty* p = propertyOf(c.family, id);
    if (!p)
        return c.fail(NetComponentsTest_UnknownProperty, "Unknown property id " + std::to_string(id) + ".");
    if (!p->setter)
        return c.fail(NetComponentsTest_ReadOnly, "'" + std::string(p->getter) + "' is read-only.");
    const std::optional<Value> v = valueOf(*p, word, length);
    if (!v)
        return c.fail(NetComponentsTest_BadValue, "'" + std::string(p->setter) + "' was given " +
                                                      std::to_string(length) + " bytes at a null address.");
    // An action property is never stored; the backend performs it, and if none handles it the
    // result is not-supported.
    if (p->action) {
        const int done = c.backend ? c.backend->writeAction(c, id, *v) : Backend::kNotHandled;
        return done == Backend::kNotHandled ? c.fail(NetComponentsTest_NotSupported, notSupported(p->setter)) : done;
    }
    if (p->indexed) {
        std::vector<Value> list = c.entries(id);
        if (index < 0 || static_cast<std::size_t>(index) >= list.size())
            return badIndex(c, *p, index, list.size());
        // Writes the live list; entries() only made sure it reaches the count.
        c.lists[id][static_cast<std::size_t>(index)] = *v;
        return 0;
    }
    // Setting a count resizes every list it counts: shrinking drops the tail, growing adds empty
    // entries. Example: count 3 set to 1 leaves one entry in each member list.
    if (isCount(c.family, id)) {
        if (v->number < 0)
            return c.fail(NetComponentsTest_BadCount, "'" + std::string(p->setter) + "' cannot be negative.");
        c.store(id, v->number);
        const NetComponentFamily& f = kFamilies[c.family];
        for (std::size_t member = 1; member <= f.propertyCount; ++member)
            if (f.properties[member - 1].countId == id)
                c.lists[static_cast<int>(member)].resize(static_cast<std::size_t>(v->number));
        return 0;
    }
    // A plain property keeps the last value set.
    c.values[id] = *v;
    return 0;
}

// config: "Key=Value" stores the setting and answers ""; "Key" answers its value or "".
std::string configure(Component& c, const char* setting)
{
    // A null setting reads as "", which looks up the setting with the empty key.
    const std::string text = setting ? setting : "";
    // Splits at the first '=', so "A=b=c" stores key "A" with value "b=c".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        const auto found = c.settings.find(text);
        return found == c.settings.end() ? std::string() : found->second;
    }
    c.settings[text.substr(0, equals)] = text.substr(equals + 1);
    return {};
}

// Checks the method id, the argument count and the presence of both arrays, then handles config,
// then list appends, then passes the call to the backend.
int storeDo(Component& c, int id, int argumentCount, void** slots, int* lengths)
{
    const NetComponentMethod* m = methodOf(c.family, id);
    if (!m)
        return c.fail(NetComponentsTest_UnknownMethod, "Unknown method id " + std::to_string(id) + ".");
    // Each character of arguments is one argument's kind, so its length is the arity.
    const int arity = static_cast<int>(std::strlen(m->arguments));
    if (argumentCount != arity)
        return c.fail(NetComponentsTest_ArgumentCount, "'" + std::string(m->selector) + "' takes " +
                                                           std::to_string(arity) + " arguments, not " +
                                                           std::to_string(argumentCount) + ".");
    if (!slots || !lengths)
        return c.fail(NetComponentsTest_BadValue, "'" + std::string(m->selector) + "' was given no slots.");
    // Method id 1 is handled here for every family: its answer goes into slot 1 and lengths[1],
    // kept until the component's next call.
    if (id == 1) {
        const std::string answer = configure(c, static_cast<const char*>(slots[0]));
        lengths[1] = static_cast<int>(answer.size());
        slots[1] = const_cast<char*>(keep(c, answer));
        return 0;
    }
    // An append method reads 'i' arguments as numbers and all others as NUL-terminated text, a
    // null address giving empty text.
    if (m->appendsTo) {
        std::vector<Value> added;
        for (int i = 0; i < arity; ++i) {
            Value v;
            if (m->arguments[i] == 'i')
                v.number = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(slots[i]));
            else if (slots[i])
                v.bytes = static_cast<const char*>(slots[i]);
            added.push_back(std::move(v));
        }
        c.append(m->appendsTo, added);
        return 0;
    }
    // Without a backend, or when the backend answers kNotHandled, the error is not-supported.
    const int done = c.backend ? c.backend->perform(c, id, slots, lengths) : Backend::kNotHandled;
    return done == Backend::kNotHandled ? c.fail(NetComponentsTest_NotSupported, notSupported(m->selector)) : done;
}

void* create(int family, NetComponentSink sink, void* context, void*) noexcept
try {
    State& s = state();
    {
        Locker lock(s.mutex);
        // A pending failure makes this Create return null; the failure is consumed, and the Create
        // is recorded with a null handle.
        if (std::exchange(s.failNext, std::nullopt)) {
            record(s, family, NetComponentsEntry_Create, nullptr);
            return nullptr;
        }
    }
    // Made outside the lock: the first web component starts libcurl.
    auto c = std::make_shared<Component>();
    c->family = family;
    c->sink = sink;
    c->context = context;
    // The HTTP backend is tried first; a socket backend is made only when that gives none.
    c->backend = makeHttpBackend(*c);
    if (!c->backend)
        c->backend = makeSocketBackend(*c);
    Locker lock(s.mutex);
    // The counter shifted left by four: 16, 32, 48 and so on, so a handle is never null.
    void* handle = reinterpret_cast<void*>(++s.handlesMade << 4);
    s.components[reinterpret_cast<std::uintptr_t>(handle)] = std::move(c);
    s.lastCreated[family] = handle;
    record(s, family, NetComponentsEntry_Create, handle);
    return handle;
} catch (...) {
    return nullptr;
}

int destroy(int family, void* handle) noexcept
try {
    State& s = state();
    ComponentRef c;
    {
        Locker lock(s.mutex);
        // Recorded before the look-up, so Destroy with an unknown handle appears in the record
        // too.
        record(s, family, NetComponentsEntry_Destroy, handle);
        c = find(s, family, handle);
        if (!c)
            return NetComponentsTest_InvalidHandle;
        // Once erased, no new call can find the handle; it is also cleared from lastCreated for
        // any family that holds it.
        s.components.erase(reinterpret_cast<std::uintptr_t>(handle));
        for (auto& [f, last] : s.lastCreated)
            if (last == handle)
                last = nullptr;
    }
    // A call in progress on this component (the handler's caller) still holds it.
    c->alive = false;
    // Runs outside the lock, after alive is false, so a call still running on this component sees
    // it as destroyed.
    if (c->backend)
        c->backend->abandon();
    return 0;
} catch (...) {
    return NetComponentsTest_InternalFailure;
}

// One Get, Set or Do: records it with `recordArguments`, clears the component's error, fires
// the events queued for it by a test, then lets `answer` make the result: a scripted answer, the
// failure the test asked for, or the component's own. `invalid` is the result when the handle
// names no component of the family, then or after the events.
template <class Result, class RecordArguments, class MakeAnswer>
Result call(int family, void* handle, int entry, Result invalid, RecordArguments recordArguments, MakeAnswer answer)
{
    State& s = state();
    CallStart start;
    ComponentRef c;
    {
        // The lock covers recording, look-up and startCall only; events and the answer run without
        // it.
        Locker lock(s.mutex);
        // By name: clang 14's analysis reads `recordArguments(s, ...)` one argument off and
        // looks for the lock on the lambda itself.
        recordArguments.operator()(s, record(s, family, entry, handle));
        c = find(s, family, handle);
        if (!c)
            return invalid;
        start = startCall(s, *c, handle);
    }
    // Each queued event reaches the sink in order until one of them destroys the component.
    for (const PendingEvent& e : start.events)
        if (c->sink && c->alive)
            c->sink(c->context, e.event, e.argumentCount, e.slots, e.lengths);
    // A component destroyed by its own event handler answers as an invalid handle.
    if (!c->alive)
        return invalid;
    // The answer runs without the lock and takes it again only for the scripted-answer maps.
    return answer(s, *c, start.failure);
}

void* get(int family, void* handle, int id, int index, int* length) noexcept
try {
    const auto recordArguments = [&](State&, RecordedCall& r) {
        r.call.id = id;
        r.call.index = index;
        // *length is reset to 0 before anything else, so an invalid handle or a failed read leaves
        // it 0.
        r.call.lengthGiven = length ? *length : -1;
        if (length)
            *length = 0;
    };
    return call(family, handle, NetComponentsEntry_Get, static_cast<void*>(nullptr), recordArguments,
                [&](State& s, Component& c, const std::optional<Failure>& failure) -> void* {
                    std::optional<Answer> scripted;
                    {
                        Locker lock(s.mutex);
                        const auto found = s.getAnswers.find({family, id});
                        if (found != s.getAnswers.end())
                            scripted = found->second;
                    }
                    // Without a script the real value is read first; a pending failure then
                    // replaces the error, but the value read is still returned.
                    if (!scripted) {
                        void* word = storeGet(c, id, index, length);
                        if (failure)
                            applyFailure(c, *failure);
                        return word;
                    }
                    // A scripted answer also keeps the failure's error while returning the
                    // scripted word or bytes.
                    if (failure)
                        applyFailure(c, *failure);
                    if (length)
                        *length = scripted->length;
                    if (scripted->isBytes)
                        return const_cast<char*>(answerBytes(c, *scripted));
                    return reinterpret_cast<void*>(scripted->word);
                });
} catch (...) {
    return nullptr;
}

int set(int family, void* handle, int id, int index, void* value, int length) noexcept
try {
    // Looked up before the call so the recorder copies the value by the property's kind; an
    // unknown property is recorded as a plain word.
    const NetComponentProperty* p = propertyOf(family, id);
    const auto recordArguments = [&](State& s, RecordedCall& r) REQUIRES(s.mutex) {
        r.call.id = id;
        r.call.index = index;
        recordSlot(s, r, value, length, p ? p->kind : 'i');
    };
    return call(family, handle, NetComponentsEntry_Set, int(NetComponentsTest_InvalidHandle), recordArguments,
                [&](State& s, Component& c, const std::optional<Failure>& failure) {
                    // Unlike Get, a pending failure stops the Set before anything is stored.
                    if (failure)
                        return applyFailure(c, *failure);
                    bool accepted = false;
                    {
                        Locker lock(s.mutex);
                        accepted = s.acceptedSets.count({family, id}) != 0;
                    }
                    // An accepted Set returns 0 without touching the store.
                    return accepted ? 0 : storeSet(c, id, index, value, length);
                });
} catch (...) {
    return NetComponentsTest_InternalFailure;
}

int invoke(int family, void* handle, int id, int argumentCount, void** slots, int* lengths) noexcept
try {
    const NetComponentMethod* m = methodOf(family, id);
    const auto recordArguments = [&](State& s, RecordedCall& r) REQUIRES(s.mutex) {
        r.call.id = id;
        r.call.argumentCount = argumentCount;
        r.call.lengthsNull = lengths == nullptr;
        // Slots are not recorded when the array is null or the count is outside 0 to
        // kMostArguments.
        if (!slots || argumentCount < 0 || argumentCount > kMostArguments)
            return;
        // Records argumentCount + 1 slots; those past the method's argument string are recorded as
        // plain words.
        for (int i = 0; i <= argumentCount; ++i) {
            const bool isArgument = m && static_cast<std::size_t>(i) < std::strlen(m->arguments);
            recordSlot(s, r, slots[i], lengths ? lengths[i] : 0, isArgument ? m->arguments[i] : 'i');
        }
    };
    return call(family, handle, NetComponentsEntry_Do, int(NetComponentsTest_InvalidHandle), recordArguments,
                [&](State& s, Component& c, const std::optional<Failure>& failure) {
                    // A pending failure ends the Do before any slot is written.
                    if (failure)
                        return applyFailure(c, *failure);
                    std::optional<std::vector<Answer>> scripted;
                    {
                        Locker lock(s.mutex);
                        const auto found = s.doAnswers.find({family, id});
                        if (found != s.doAnswers.end())
                            scripted = found->second;
                    }
                    if (!scripted)
                        return storeDo(c, id, argumentCount, slots, lengths);
                    // Each scripted answer fills its slot and length; answers whose slot lies
                    // outside 0 to argumentCount are skipped.
                    for (const Answer& answer : *scripted) {
                        if (!slots || answer.slot < 0 || answer.slot > argumentCount)
                            continue;
                        slots[answer.slot] = answer.isBytes ? const_cast<char*>(answerBytes(c, answer))
                                                            : reinterpret_cast<void*>(answer.word);
                        if (lengths)
                            lengths[answer.slot] = answer.length;
                    }
                    // A scripted Do succeeds even when no answer wrote a slot.
                    return 0;
                });
} catch (...) {
    return NetComponentsTest_InternalFailure;
}

// The lock is held through the look-up, so the component cannot be erased while its error text is
// read.
const char* lastError(int family, void* handle) noexcept
try {
    State& s = state();
    Locker lock(s.mutex);
    record(s, family, NetComponentsEntry_GetLastError, handle);
    ComponentRef c = find(s, family, handle);
    if (!c)
        return kInvalidHandleText;
    // Null after a failure with no text; "" after a call that succeeded.
    return c->errorText ? c->errorText->c_str() : nullptr;
} catch (...) {
    return kInvalidHandleText;
}

int lastErrorCode(int family, void* handle) noexcept
try {
    State& s = state();
    Locker lock(s.mutex);
    record(s, family, NetComponentsEntry_GetLastErrorCode, handle);
    ComponentRef c = find(s, family, handle);
    // An unknown handle or a wrong family gives the invalid-handle code.
    return c ? c->errorCode : NetComponentsTest_InvalidHandle;
} catch (...) {
    return NetComponentsTest_InternalFailure;
}

#ifdef NET_COMPONENTS_TEST_CONTROLS
// Copies count bytes; length is stored apart from them, so a test can report a length that differs
// from the bytes given. A null address gives a null answer.
Answer bytesAnswer(int slot, const void* bytes, int count, int length)
{
    Answer answer;
    answer.slot = slot;
    answer.isBytes = true;
    answer.nullBytes = bytes == nullptr;
    if (bytes && count > 0)
        answer.bytes.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
    answer.length = length;
    return answer;
}

// A plain word answer; isBytes stays false.
Answer wordAnswer(int slot, std::intptr_t word, int length)
{
    Answer answer;
    answer.slot = slot;
    answer.word = word;
    answer.length = length;
    return answer;
}
#endif

} // namespace

// Defines the seven C entry points of one family, each passing the family constant into the shared
// functions above.
#define NET_COMPONENT_ENTRY_POINTS(Name, family)                                                 \
    void* Name##_Create(NetComponentSink sink, void* context, void* reserved)                    \
    {                                                                                            \
        return create(family, sink, context, reserved);                                          \
    }                                                                                            \
    int Name##_Destroy(void* handle) { return destroy(family, handle); }                         \
    void* Name##_Get(void* handle, int property, int index, int* length)                         \
    {                                                                                            \
        return get(family, handle, property, index, length);                                     \
    }                                                                                            \
    int Name##_Set(void* handle, int property, int index, void* value, int length)               \
    {                                                                                            \
        return set(family, handle, property, index, value, length);                              \
    }                                                                                            \
    int Name##_Do(void* handle, int method, int argumentCount, void** slots, int* lengths)       \
    {                                                                                            \
        return invoke(family, handle, method, argumentCount, slots, lengths);                    \
    }                                                                                            \
    const char* Name##_GetLastError(void* handle) { return lastError(family, handle); }          \
    int Name##_GetLastErrorCode(void* handle) { return lastErrorCode(family, handle); }

extern "C" {

// Expands to one entry-point set for each family that NET_COMPONENT_FAMILIES lists.
NET_COMPONENT_FAMILIES(NET_COMPONENT_ENTRY_POINTS)

// The test controls exist only in the library's test build (NET_COMPONENTS_TEST_CONTROLS):
// the shipped library exports the entry points alone, and its recorder and scripted answers are
// never switched on.
#ifdef NET_COMPONENTS_TEST_CONTROLS
void NetComponentsTest_Reset(void)
{
    // Clears the record and every script and switches recording on; live components, lastCreated
    // and the handle counter are untouched.
    State& s = state();
    Locker lock(s.mutex);
    s.recording = true;
    s.calls.clear();
    s.getAnswers.clear();
    s.acceptedSets.clear();
    s.doAnswers.clear();
    s.failNext.reset();
    s.pendingEvents.clear();
}

int NetComponentsTest_CallCount(void)
{
    State& s = state();
    Locker lock(s.mutex);
    return static_cast<int>(s.calls.size());
}

// A pointer into the recorded calls, which stays valid as more calls are recorded until the next
// Reset clears them.
const NetComponentsCall* NetComponentsTest_Call(int position)
{
    State& s = state();
    Locker lock(s.mutex);
    if (position < 0 || static_cast<std::size_t>(position) >= s.calls.size())
        return nullptr;
    return &s.calls[static_cast<std::size_t>(position)].call;
}

void NetComponentsTest_AnswerGetWord(const char* prefix, int id, intptr_t word, int length)
{
    State& s = state();
    Locker lock(s.mutex);
    // Replaces any earlier Get answer for the same family and property id.
    s.getAnswers[{familyOf(prefix), id}] = wordAnswer(0, word, length);
}

void NetComponentsTest_AnswerGetBytes(const char* prefix, int id, const void* bytes, int count, int length)
{
    State& s = state();
    Locker lock(s.mutex);
    s.getAnswers[{familyOf(prefix), id}] = bytesAnswer(0, bytes, count, length);
}

void NetComponentsTest_AcceptSet(const char* prefix, int id)
{
    State& s = state();
    Locker lock(s.mutex);
    // The Set on that property then returns 0 and stores nothing.
    s.acceptedSets.insert({familyOf(prefix), id});
}

void NetComponentsTest_AcceptDo(const char* prefix, int id)
{
    State& s = state();
    Locker lock(s.mutex);
    // Creates an empty answer list, so that Do returns 0 and writes no slot.
    s.doAnswers[{familyOf(prefix), id}];
}

void NetComponentsTest_AnswerDoBytes(const char* prefix, int id, int slot, const void* bytes, int count, int length)
{
    State& s = state();
    Locker lock(s.mutex);
    // Appends, so one Do can fill several slots; answers are written in the order added.
    s.doAnswers[{familyOf(prefix), id}].push_back(bytesAnswer(slot, bytes, count, length));
}

void NetComponentsTest_AnswerDoWord(const char* prefix, int id, int slot, intptr_t word, int length)
{
    State& s = state();
    Locker lock(s.mutex);
    s.doAnswers[{familyOf(prefix), id}].push_back(wordAnswer(slot, word, length));
}

void NetComponentsTest_FailNext(int code, const char* text)
{
    State& s = state();
    Locker lock(s.mutex);
    // Replaces any failure still pending; a null text makes GetLastError answer null.
    s.failNext = Failure{code, text ? std::optional<std::string>(text) : std::nullopt};
}

void* NetComponentsTest_LastCreated(const char* prefix)
{
    State& s = state();
    Locker lock(s.mutex);
    const auto found = s.lastCreated.find(familyOf(prefix));
    // Null when the family has made nothing or its latest component was destroyed.
    return found == s.lastCreated.end() ? nullptr : found->second;
}

// Calls the sink at once, outside the lock and for any family; -1 when the handle is unknown or
// has no sink, otherwise the sink's own result.
int NetComponentsTest_FireEvent(void* handle, int event, int argumentCount, void** slots, int* lengths)
{
    ComponentRef c;
    {
        State& s = state();
        Locker lock(s.mutex);
        const auto found = s.components.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == s.components.end() || !found->second->sink)
            return -1;
        c = found->second;
    }
    return c->sink(c->context, event, argumentCount, slots, lengths);
}

void NetComponentsTest_FireDuringNextCall(void* handle, int event, int argumentCount, void** slots, int* lengths)
{
    State& s = state();
    Locker lock(s.mutex);
    // Only the pointers are queued, so the caller's slots and lengths must stay valid until that
    // call fires the event.
    s.pendingEvents.push_back({handle, event, argumentCount, slots, lengths});
}
#endif

} // extern "C"
