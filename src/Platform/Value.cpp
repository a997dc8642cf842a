// Value: storage, typed access, dictionary and array helpers, deep equality.

#include "Platform/Value.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace vistel {

// Integers above INT64_MAX keep their own alternative so that every 64-bit unsigned number
// survives; they still answer Type::Integer.
struct Value::Storage {
    using Variant = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, Bytes, Date, ArrayType,
                                 DictionaryType, Ref<Object>>;
    Variant v;
    // Starts at 1, the one reference held by whoever created the storage.
    std::atomic<std::size_t> references{1};

    template <class T>
    explicit Storage(T&& value) : v(std::forward<T>(value))
    {
    }
};

Value::StorageRef::StorageRef(const StorageRef& other) noexcept : storage_(other.storage_)
{
    // A new reference is made from one that is held: nothing to order.
    if (storage_)
        storage_->references.fetch_add(1, std::memory_order_relaxed);
}

// Taking the new reference before the old one is released keeps self-assignment, or assigning a
// Value that shares this storage, from dropping the count to zero in between.
Value::StorageRef& Value::StorageRef::operator=(const StorageRef& other) noexcept
{
    StorageRef copy(other);
    std::swap(storage_, copy.storage_);
    return *this;
}

Value::StorageRef& Value::StorageRef::operator=(StorageRef&& other) noexcept
{
    // The storage previously held here is released when `taken` goes out of scope.
    StorageRef taken(std::move(other));
    std::swap(storage_, taken.storage_);
    return *this;
}

Value::StorageRef::~StorageRef()
{
    // Release: this holder's reads happen before whoever sees the count drop (the last holder,
    // which deletes, or a writer's shared()); acquire: the last holder sees every other's reads.
    if (storage_ && storage_->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete storage_;
}

// A Value with no storage counts as unshared.
bool Value::StorageRef::shared() const noexcept
{
    return storage_ && storage_->references.load(std::memory_order_acquire) > 1;
}

// Gives helpers in this file read access to a Value's storage pointer without making them members.
struct ValueAccess {
    using Storage = Value::Storage;
    using StorageRef = Value::StorageRef;
    static const Storage* storage(const Value& value) noexcept { return value.storage_.get(); }
};

namespace {

using Storage = ValueAccess::Storage;
using StorageRef = ValueAccess::StorageRef;

template <class T>
StorageRef makeStorage(T&& value)
{
    return StorageRef(new Storage(std::forward<T>(value)));
}

// One static null Value that lookups answer by reference on a miss, so a miss allocates nothing
// and the reference stays valid for the life of the program.
const Value& nullValue() noexcept
{
    static const Value value;
    return value;
}

// A number widened for exact comparison.
struct Number {
    bool isReal;
    // Wide enough for every int64_t and every uint64_t without loss; `isReal` says whether this or
    // `real` holds the number.
    __int128 integer;
    double real;
};

} // namespace

Value::Value() noexcept = default;
Value::Value(std::nullptr_t) noexcept { }
Value::Value(bool value) : storage_(makeStorage(value)) { }
Value::Value(int value) : storage_(makeStorage(static_cast<std::int64_t>(value))) { }
Value::Value(unsigned value) : storage_(makeStorage(static_cast<std::int64_t>(value))) { }
Value::Value(long value) : storage_(makeStorage(static_cast<std::int64_t>(value))) { }
// Goes through the unsigned long long constructor so a value above INT64_MAX takes the same route.
Value::Value(unsigned long value) : Value(static_cast<unsigned long long>(value)) { }
Value::Value(long long value) : storage_(makeStorage(static_cast<std::int64_t>(value))) { }
Value::Value(unsigned long long value)
{
    // Values up to INT64_MAX use the signed alternative, so equal numbers share one
    // representation; only larger ones, such as 2^63, use the uint64_t alternative.
    if (value <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        storage_ = makeStorage(static_cast<std::int64_t>(value));
    else
        storage_ = makeStorage(static_cast<std::uint64_t>(value));
}
Value::Value(double value) : storage_(makeStorage(value)) { }
Value::Value(const char* value)
{
    // A null pointer gives a null Value, not an empty string; the object constructor below treats
    // a null reference the same way.
    if (value)
        storage_ = makeStorage(std::string(value));
}
Value::Value(std::string value) : storage_(makeStorage(std::move(value))) { }
Value::Value(std::string_view value) : storage_(makeStorage(std::string(value))) { }
Value::Value(Bytes value) : storage_(makeStorage(std::move(value))) { }
Value::Value(Date value) : storage_(makeStorage(value)) { }
Value::Value(ArrayType value) : storage_(makeStorage(std::move(value))) { }
Value::Value(DictionaryType value) : storage_(makeStorage(std::move(value))) { }
Value::Value(Ref<Object> object)
{
    if (object)
        storage_ = makeStorage(std::move(object));
}

Value Value::array(std::initializer_list<Value> items)
{
    return Value(ArrayType(items));
}

Value Value::dictionary(std::initializer_list<std::pair<const std::string, Value>> entries)
{
    return Value(DictionaryType(entries));
}

Value Value::data(const void* bytes, std::size_t size)
{
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    // A null `bytes` gives empty data whatever `size` says.
    return Value(Bytes(begin, begin + (bytes ? size : 0)));
}

Value::Type Value::type() const noexcept
{
    if (!storage_)
        return Type::Null;
    // Cases follow the order of Storage::Variant, so reordering the variant means updating these
    // indices; both integer alternatives answer Integer, and index 9 falls to the default.
    switch (storage_->v.index()) {
    case 0: return Type::Boolean;
    case 1:
    case 2: return Type::Integer;
    case 3: return Type::Real;
    case 4: return Type::String;
    case 5: return Type::Data;
    case 6: return Type::Date;
    case 7: return Type::Array;
    case 8: return Type::Dictionary;
    default: return Type::Object;
    }
}

bool Value::isNumber() const noexcept
{
    const Type t = type();
    return t == Type::Boolean || t == Type::Integer || t == Type::Real;
}

// Strings, data and containers answer the fallback, never a parsed value; a NaN real answers true,
// since NaN != 0.
bool Value::toBool(bool fallback) const noexcept
{
    if (!storage_)
        return fallback;
    if (auto* b = std::get_if<bool>(&storage_->v))
        return *b;
    if (auto* i = std::get_if<std::int64_t>(&storage_->v))
        return *i != 0;
    if (auto* u = std::get_if<std::uint64_t>(&storage_->v))
        return *u != 0;
    if (auto* d = std::get_if<double>(&storage_->v))
        return *d != 0;
    return fallback;
}

std::int64_t Value::toInt64(std::int64_t fallback) const noexcept
{
    if (!storage_)
        return fallback;
    if (auto* b = std::get_if<bool>(&storage_->v))
        return *b ? 1 : 0;
    if (auto* i = std::get_if<std::int64_t>(&storage_->v))
        return *i;
    if (std::get_if<std::uint64_t>(&storage_->v))
        return std::numeric_limits<std::int64_t>::max(); // only values above INT64_MAX live there
    if (auto* d = std::get_if<double>(&storage_->v)) {
        if (std::isnan(*d))
            return 0;
        // The literal rounds to 2^63, so reals from 2^63 up (and from -2^63 down) are clamped
        // before the cast, which is only defined inside the int64_t range: 1e19 answers INT64_MAX.
        if (*d >= 9223372036854775807.0)
            return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        // Truncates toward zero: 2.9 answers 2, -2.9 answers -2.
        return static_cast<std::int64_t>(*d);
    }
    return fallback;
}

// Lets a caller recover the exact number that toInt64 clamps to INT64_MAX; every other type
// answers nullopt.
std::optional<std::uint64_t> Value::unsignedAboveInt64() const noexcept
{
    if (storage_)
        if (auto* u = std::get_if<std::uint64_t>(&storage_->v))
            return *u;
    return std::nullopt;
}

double Value::toDouble(double fallback) const noexcept
{
    if (!storage_)
        return fallback;
    if (auto* b = std::get_if<bool>(&storage_->v))
        return *b ? 1 : 0;
    if (auto* i = std::get_if<std::int64_t>(&storage_->v))
        return static_cast<double>(*i);
    if (auto* u = std::get_if<std::uint64_t>(&storage_->v))
        return static_cast<double>(*u);
    if (auto* d = std::get_if<double>(&storage_->v))
        return *d;
    return fallback;
}

// Only a string answers its text; a number answers the fallback, with no formatting.
std::string Value::toString(std::string_view fallback) const
{
    if (storage_)
        if (auto* s = std::get_if<std::string>(&storage_->v))
            return *s;
    return std::string(fallback);
}

Date Value::toDate(Date fallback) const noexcept
{
    if (storage_)
        if (auto* d = std::get_if<Date>(&storage_->v))
            return *d;
    return fallback;
}

Ref<Object> Value::toObject() const noexcept
{
    if (storage_)
        if (auto* o = std::get_if<Ref<Object>>(&storage_->v))
            return *o;
    return nullptr;
}

// The reference points into this Value's storage, so it is valid only while that storage is
// neither replaced nor modified; non-strings get a static empty string.
const std::string& Value::asString() const noexcept
{
    static const std::string empty;
    if (storage_)
        if (auto* s = std::get_if<std::string>(&storage_->v))
            return *s;
    return empty;
}

const Value::Bytes& Value::asData() const noexcept
{
    static const Bytes empty;
    if (storage_)
        if (auto* s = std::get_if<Bytes>(&storage_->v))
            return *s;
    return empty;
}

const Value::ArrayType& Value::asArray() const noexcept
{
    static const ArrayType empty;
    if (storage_)
        if (auto* s = std::get_if<ArrayType>(&storage_->v))
            return *s;
    return empty;
}

const Value::DictionaryType& Value::asDictionary() const noexcept
{
    static const DictionaryType empty;
    if (storage_)
        if (auto* s = std::get_if<DictionaryType>(&storage_->v))
            return *s;
    return empty;
}

void Value::detach()
{
    // Only this Value can hand out new references to its storage, and it is being written, so
    // a count of one cannot grow behind our back; a stale higher count only costs a copy.
    // shared() is an acquire load: the write is ordered after the reads that other threads made
    // through copies they have since released.
    if (storage_.shared())
        storage_ = makeStorage(Storage::Variant(storage_->v));
}

namespace {

template <class T>
T& mutableAlternative(StorageRef& storage)
{
    // A null Value or one of another type is replaced by a fresh empty T, so mutableArray() on a
    // string discards the string; detach() has already made the storage unshared, so writing in
    // place touches no other Value.
    if (!storage || !std::holds_alternative<T>(storage->v))
        storage = makeStorage(T());
    return std::get<T>(storage->v);
}

} // namespace

std::string& Value::mutableString()
{
    detach();
    return mutableAlternative<std::string>(storage_);
}

Value::Bytes& Value::mutableData()
{
    detach();
    return mutableAlternative<Bytes>(storage_);
}

Value::ArrayType& Value::mutableArray()
{
    detach();
    return mutableAlternative<ArrayType>(storage_);
}

Value::DictionaryType& Value::mutableDictionary()
{
    detach();
    return mutableAlternative<DictionaryType>(storage_);
}

const Value& Value::get(std::string_view key) const noexcept
{
    if (storage_)
        if (auto* dict = std::get_if<DictionaryType>(&storage_->v)) {
            auto it = dict->find(key);
            if (it != dict->end())
                return it->second;
        }
    return nullValue();
}

bool Value::contains(std::string_view key) const noexcept
{
    if (storage_)
        if (auto* dict = std::get_if<DictionaryType>(&storage_->v))
            return dict->find(key) != dict->end();
    return false;
}

// Turns a non-dictionary Value into a dictionary holding just this entry.
void Value::set(std::string key, Value value)
{
    mutableDictionary().insert_or_assign(std::move(key), std::move(value));
}

bool Value::remove(std::string_view key)
{
    // Checked first, so removing a missing key neither copies shared storage nor turns a
    // non-dictionary into a dictionary.
    if (!contains(key))
        return false;
    auto& dict = mutableDictionary();
    // Cannot miss: the key was just found, and detaching copied the dictionary with it.
    dict.erase(dict.find(key));
    return true;
}

namespace {

// Splits "a.b.c" into its components; an empty path is the single empty key.
std::vector<std::string_view> splitPath(std::string_view path)
{
    // "a..b" splits into "a", "", "b", and "a." into "a", "".
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = path.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
}

} // namespace

// Walks the path in place without allocating.
const Value& Value::getPath(std::string_view dottedPath) const noexcept
{
    const Value* current = this;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = dottedPath.find('.', start);
        const std::string_view part =
            dottedPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        current = &current->get(part);
        // Stops at the first missing component, so "a.b.c" on {a: 5} answers null, since get() on
        // a number finds nothing.
        if (dot == std::string_view::npos || current->isNull())
            return *current;
        start = dot + 1;
    }
}

// Missing intermediates are created as empty dictionaries, and an existing non-dictionary is
// replaced: setPath("a.b", 1) on {a: 5} gives {a: {b: 1}}. Each mutableDictionary() detaches, so
// containers shared with other Values are copied before the write.
void Value::setPath(std::string_view dottedPath, Value value)
{
    const auto parts = splitPath(dottedPath);
    Value* current = this;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto& dict = current->mutableDictionary();
        auto it = dict.find(parts[i]);
        if (it == dict.end())
            it = dict.emplace(std::string(parts[i]), Value(DictionaryType())).first;
        current = &it->second;
    }
    current->set(std::string(parts.back()), std::move(value));
}

bool Value::removePath(std::string_view dottedPath)
{
    const auto parts = splitPath(dottedPath);
    // Look first, so that a missing path leaves shared storage alone.
    const Value* probe = this;
    // Every intermediate must already be a dictionary; otherwise nothing along the path is
    // touched.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        probe = &probe->get(parts[i]);
        if (!probe->isDictionary())
            return false;
    }
    if (!probe->contains(parts.back()))
        return false;
    Value* current = this;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        current = &current->mutableDictionary().find(parts[i])->second;
    return current->remove(parts.back());
}

// Counts the elements of an array or dictionary and the bytes of data; strings and numbers answer
// 0.
std::size_t Value::size() const noexcept
{
    if (!storage_)
        return 0;
    if (auto* a = std::get_if<ArrayType>(&storage_->v))
        return a->size();
    if (auto* d = std::get_if<DictionaryType>(&storage_->v))
        return d->size();
    if (auto* b = std::get_if<Bytes>(&storage_->v))
        return b->size();
    return 0;
}

// An index past the end, or a Value that is not an array, answers the shared null.
const Value& Value::at(std::size_t index) const noexcept
{
    const auto& items = asArray();
    return index < items.size() ? items[index] : nullValue();
}

void Value::append(Value value)
{
    mutableArray().push_back(std::move(value));
}

namespace {

// A bool counts as the integer 0 or 1, so under operator== true equals 1 and 1.0.
std::optional<Number> numberOf(const Storage* storage) noexcept
{
    if (!storage)
        return std::nullopt;
    if (auto* b = std::get_if<bool>(&storage->v))
        return Number {false, *b ? 1 : 0, 0};
    if (auto* i = std::get_if<std::int64_t>(&storage->v))
        return Number {false, *i, 0};
    if (auto* u = std::get_if<std::uint64_t>(&storage->v))
        return Number {false, static_cast<__int128>(*u), 0};
    if (auto* d = std::get_if<double>(&storage->v))
        return Number {true, 0, *d};
    return std::nullopt;
}

bool sameNumber(const Number& a, const Number& b) noexcept
{
    if (!a.isReal && !b.isReal)
        return a.integer == b.integer;
    if (a.isReal && b.isReal)
        return a.real == b.real || (std::isnan(a.real) && std::isnan(b.real)); // a NaN equals itself here
    // Mixed case: 3 equals 3.0 but not 3.5, and the uint64_t 2^63 equals the real
    // 9223372036854775808.0.
    const double real = a.isReal ? a.real : b.real;
    const __int128 integer = a.isReal ? b.integer : a.integer;
    // Exact: the real must be a whole number in the 64-bit range and equal to the integer.
    if (!std::isfinite(real) || real != std::trunc(real) || real < -9223372036854775808.0 ||
        real >= 18446744073709551616.0)
        return false;
    return static_cast<__int128>(real) == integer;
}

} // namespace

bool operator==(const Value& a, const Value& b) noexcept
{
    // Also covers two null Values and two copies sharing one storage, with no comparison of
    // contents.
    if (a.storage_ == b.storage_)
        return true;
    const auto na = numberOf(a.storage_.get());
    const auto nb = numberOf(b.storage_.get());
    // If either side is a number, both must be: the string "1" never equals the integer 1.
    if (na || nb)
        return na && nb && sameNumber(*na, *nb);
    // Numbers were handled above, so equal indices here mean the same non-numeric type.
    if (!a.storage_ || !b.storage_ || a.storage_->v.index() != b.storage_->v.index())
        return false;
    return std::visit(
        [&](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            return left == std::get<T>(b.storage_->v);
        },
        a.storage_->v);
}

} // namespace vistel
