#include "convert.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell.h"
#include "quickgif/texts.h"

namespace quickgif::binding {

namespace {

// A property of a record shape and the member behind it, a number or a flag.
template <class Record>
struct Field {
  // The member's type picks the constructor, so exactly one of the two member pointers is set.
  // Readers test `number` against null and otherwise use `flag`.
  constexpr Field(const char* field_name, std::uint32_t Record::*member) : name(field_name), number(member) {}
  constexpr Field(const char* field_name, bool Record::*member) : name(field_name), flag(member) {}

  const char* name;
  std::uint32_t Record::*number = nullptr;
  bool Record::*flag = nullptr;
};

// The shapes, in the order in which a record becomes an object and an object
// is read back; that order decides which failure a bad object reports. Each
// object is made by lib/shell.js's `builder` from the fields in that order:
// an object literal defines them rather than assigns them (no accessor on
// Object.prototype runs), in one step, where Node-API takes a call for each.
template <class Record>
struct Shape;

#define QUICKGIF_SHAPE(Record, built_by, ...)                  \
  template <>                                                  \
  struct Shape<Record> {                                       \
    using R = Record;                                          \
    static constexpr std::string_view name = #Record;          \
    static constexpr Shell builder = Shell::built_by;          \
    static constexpr Field<R> fields[] = {__VA_ARGS__};        \
  };
// Each field named as the record's member is.
#define QUICKGIF_FIELD(member) {#member, &R::member}

QUICKGIF_SHAPE(LogicalScreenDescriptor, kScreenDescriptor, QUICKGIF_FIELD(width), QUICKGIF_FIELD(height),
               QUICKGIF_FIELD(globalColorFlag), QUICKGIF_FIELD(colorResolution), QUICKGIF_FIELD(sortedFlag),
               QUICKGIF_FIELD(globalColorSize), QUICKGIF_FIELD(backgroundColorIndex), QUICKGIF_FIELD(pixelAspectRatio))
QUICKGIF_SHAPE(ImageDescriptor, kImageDescriptor, QUICKGIF_FIELD(left), QUICKGIF_FIELD(top), QUICKGIF_FIELD(width),
               QUICKGIF_FIELD(height), QUICKGIF_FIELD(interlaceFlag), QUICKGIF_FIELD(sortFlag))
QUICKGIF_SHAPE(GraphicsControlExtension, kGraphicsControl, QUICKGIF_FIELD(disposalMethod),
               QUICKGIF_FIELD(userInputFlag), QUICKGIF_FIELD(transparentColorFlag), QUICKGIF_FIELD(delayTime),
               QUICKGIF_FIELD(transparentColorIndex))
QUICKGIF_SHAPE(Color, kColor, QUICKGIF_FIELD(red), QUICKGIF_FIELD(green), QUICKGIF_FIELD(blue))

#undef QUICKGIF_SHAPE
#undef QUICKGIF_FIELD

// `text` in backquotes, as messages show a name or a value.
std::string quoted(std::string_view text) { return std::string("`").append(text).append("`"); }

// A number of either width; `target` names it in the message.
Expected<std::uint32_t> number_from_js(napi_env env, napi_value value, std::string_view target) {
  std::uint32_t number = 0;
  const napi_status status = napi_get_value_uint32(env, value, &number);
  if (status == napi_ok) return number;
  napi_valuetype type;
  QUICKGIF_NAPI(napi_typeof(env, value, &type), "");
  std::string message = texts::kNotConvertedPrefix.text;
  message.append(type_name(type)).append(" into ").append(target);
  return StatusError(status, std::move(message));
}

// The contents of a value that is a String; the host's status otherwise.
Expected<std::string> string_contents(napi_env env, napi_value value) {
  std::size_t length = 0;
  QUICKGIF_NAPI(napi_get_value_string_utf8(env, value, nullptr, 0, &length), "");
  // std::string keeps room for the terminating zero that the host writes.
  std::string text(length, '\0');
  std::size_t copied = 0;
  QUICKGIF_NAPI(napi_get_value_string_utf8(env, value, text.data(), length + 1, &copied), "");
  text.resize(copied);
  return text;
}

// A builder of the shell called with `args`; an exception that it throws (a
// value's toJSON, in `describe`) is held, to be rethrown unchanged.
Expected<napi_value> call_builder(napi_env env, Shell which, std::span<const napi_value> args,
                                  const texts::Text& failure) {
  QUICKGIF_LET(builder, shell_part(env, which, failure));
  napi_value receiver = nullptr;
  napi_value result = nullptr;
  QUICKGIF_NAPI(napi_get_undefined(env, &receiver), failure);
  const napi_status status = napi_call_function(env, receiver, builder, args.size(), args.data(), &result);
  if (status != napi_ok) return StatusError::of_call(env, status);
  return result;
}

Expected<napi_value> u32_to_js(napi_env env, std::uint32_t number, const texts::Text& failure) {
  napi_value value = nullptr;
  QUICKGIF_NAPI(napi_create_uint32(env, number, &value), failure);
  return value;
}

Expected<std::uint8_t> index_from_js(napi_env env, napi_value value) {
  QUICKGIF_LET(number, number_from_js(env, value, "an unsigned 8-bit integer"));
  if (number > 255) {
    return StatusError(napi_generic_failure, texts::kByteOverflowPrefix.with(
                                                 std::to_string(number) + " does not fit into an unsigned 8-bit integer"));
  }
  return static_cast<std::uint8_t>(number);
}

}  // namespace

std::string_view type_name(napi_valuetype type) noexcept {
  // Indexed by napi_valuetype, napi_undefined to napi_external.
  constexpr std::string_view kNames[] = {"Undefined", "Null",   "Boolean",  "Number",  "String",
                                         "Symbol",    "Object", "Function", "External"};
  return type >= 0 && type < static_cast<int>(std::size(kNames)) ? kNames[type] : "Unknown";
}

// BigInt is answered here because type_name has no case for it and would say "Unknown".
std::string_view kind_name(napi_valuetype type) noexcept {
  return type == napi_bigint ? std::string_view("BigInt") : type_name(type);
}

Expected<napi_value> element_at(napi_env env, napi_value array, std::uint32_t k) {
  napi_value element = nullptr;
  // A hole or an index past the end is no failure here: it reads as undefined, and the conversion
  // that follows rejects it. The call fails when, for example, a getter throws.
  if (const napi_status status = napi_get_element(env, array, k, &element); status != napi_ok) {
    return StatusError(status, texts::kNoElementPrefix.with(quoted(std::to_string(k))));
  }
  return element;
}

Expected<napi_value> read_field(napi_env env, napi_value value, const char* name) {
  napi_value property = nullptr;
  if (const napi_status status = napi_get_named_property(env, value, name, &property); status != napi_ok) {
    return StatusError(status, texts::kNoPropertyPrefix.with(quoted(name)));
  }
  napi_valuetype type;
  QUICKGIF_NAPI(napi_typeof(env, property, &type), "");
  if (type == napi_undefined) return napi_value{nullptr};
  return property;
}

// Every field is read before the builder runs any JavaScript.
template <class Record>
Expected<napi_value> record_to_object(napi_env env, const Record& record) {
  constexpr std::size_t kCount = std::size(Shape<Record>::fields);
  napi_value args[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto& field = Shape<Record>::fields[i];
    if (field.number != nullptr) {
      QUICKGIF_LET(number, u32_to_js(env, record.*field.number, texts::kNoUint32Value));
      args[i] = number;
    } else {
      QUICKGIF_NAPI(napi_get_boolean(env, record.*field.flag, &args[i]), texts::kNoBooleanValue);
    }
  }
  return call_builder(env, Shape<Record>::builder, args, texts::kNoObject);
}

template <class Record>
Expected<Record> object_to_record(napi_env env, napi_value value) {
  Record record;
  for (const auto& field : Shape<Record>::fields) {
    // Names the property at the end of a failure's message.
    const auto on_field = [&field](StatusError error) {
      error.append(" on " + std::string(Shape<Record>::name) + "." + field.name);
      return error;
    };
    auto property = read_field(env, value, field.name);
    if (!property) return on_field(std::move(property.error()));
    if (*property == nullptr) return StatusError(napi_invalid_arg, texts::kMissingFieldPrefix.with(quoted(field.name)));
    if (field.number != nullptr) {
      auto number = number_from_js(env, *property, "an unsigned 32-bit integer");
      if (!number) return on_field(std::move(number.error()));
      record.*field.number = *number;
    } else if (const napi_status status = napi_get_value_bool(env, *property, &(record.*field.flag));
               status != napi_ok) {
      return on_field(StatusError(status, texts::kNotABoolean));
    }
  }
  return record;
}

#define QUICKGIF_RECORD_CONVERSIONS(Record)                                                        \
  template Expected<napi_value> record_to_object(napi_env, const Record&);                        \
  template Expected<Record> object_to_record(napi_env, napi_value);
QUICKGIF_RECORD_CONVERSIONS(LogicalScreenDescriptor)
QUICKGIF_RECORD_CONVERSIONS(ImageDescriptor)
QUICKGIF_RECORD_CONVERSIONS(GraphicsControlExtension)
QUICKGIF_RECORD_CONVERSIONS(Color)
#undef QUICKGIF_RECORD_CONVERSIONS

StatusError element_not_set(napi_status status, std::size_t k) {
  return StatusError(status, texts::kNoSetElementPrefix.with(quoted(std::to_string(k))));
}

// The status is a generic one because no host call has failed: both list_to_array functions
// compare the length before they allocate anything.
StatusError array_too_long(std::size_t length) {
  return StatusError(napi_generic_failure, texts::kArrayTooLongPrefix.with(std::to_string(length) +
                                                                           " elements, more than the JavaScript engine can hold"));
}

// An Array of `length` that the shell's builder `which` makes in the engine's
// own loop from `count` numbers that `fill` writes into one typed array:
// through Node-API each element costs a call, and a Color one per field
// (doc/performance.md).
template <class Number, class Fill>
Expected<napi_value> built_array(napi_env env, Shell which, std::size_t length, std::size_t count, Fill fill) {
  constexpr napi_typedarray_type kType = sizeof(Number) == 1 ? napi_uint8_array : napi_uint32_array;
  napi_value args[2] = {nullptr, nullptr};
  napi_value block = nullptr;
  void* data = nullptr;
  QUICKGIF_NAPI(napi_create_arraybuffer(env, count * sizeof(Number), &data, &block), texts::kNoArray);
  fill(static_cast<Number*>(data));
  QUICKGIF_NAPI(napi_create_typedarray(env, kType, count, block, 0, &args[0]), texts::kNoArray);
  QUICKGIF_LET(number, u32_to_js(env, static_cast<std::uint32_t>(length), texts::kNoArray));
  args[1] = number;
  return call_builder(env, which, args, texts::kNoArray);
}

Expected<napi_value> list_to_array(napi_env env, ColorTable list) {
  if (list.size() > kMaxArrayLength / 3) return array_too_long(list.size());
  return built_array<std::uint32_t>(env, Shell::kColorTable, list.size(), 3 * list.size(), [&list](std::uint32_t* out) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      out[3 * k] = list[k].red;
      out[3 * k + 1] = list[k].green;
      out[3 * k + 2] = list[k].blue;
    }
  });
}

// A short stream is cheaper element by element than through the builder.
Expected<napi_value> list_to_array(napi_env env, IndexStream list) {
  constexpr std::size_t kShortList = 256;
  if (list.size() <= kShortList) {
    return make_array(env, list.size(),
                      [env, &list](std::size_t k) { return u32_to_js(env, list[k], texts::kNoUint8Value); });
  }
  if (list.size() > kMaxArrayLength) return array_too_long(list.size());
  return built_array<std::uint8_t>(env, Shell::kIndexArray, list.size(), list.size(),
                                   [&list](std::uint8_t* out) { std::memcpy(out, list.data(), list.size()); });
}

Expected<std::uint32_t> array_length(napi_env env, napi_value value) {
  bool is_array = false;
  QUICKGIF_NAPI(napi_is_array(env, value, &is_array), texts::kNoArrayCheck);
  if (!is_array) return StatusError(napi_invalid_arg, texts::kNotAnArray);
  std::uint32_t length = 0;
  QUICKGIF_NAPI(napi_get_array_length(env, value, &length), texts::kNoArrayLength);
  return length;
}

template <class List>
Expected<List> array_to_list(napi_env env, napi_value value) {
  QUICKGIF_LET(length, array_length(env, value));
  // Untouched pages cost nothing, so an index stream's bytes are had at
  // once; Colors are not reserved: a sparse Array can claim billions of
  // entries and fail at its first hole.
  constexpr bool kIndices = std::is_same_v<List, IndexStream>;
  std::vector<Color> colors;
  auto indices = Bytes::uninitialized(kIndices ? length : 0);
  if (!indices) return StatusError(napi_generic_failure, texts::kOutOfMemory);
  QUICKGIF_TRY(for_each_element(env, length, [&](std::size_t k) -> Failure {
    QUICKGIF_LET(element, element_at(env, value, static_cast<std::uint32_t>(k)));
    if constexpr (kIndices) {
      QUICKGIF_LET(index, index_from_js(env, element));
      (*indices)[k] = index;
    } else {
      QUICKGIF_LET(color, object_to_record<Color>(env, element));
      colors.push_back(color);
    }
    return std::nullopt;
  }));
  if constexpr (kIndices) return IndexStream(std::move(*indices));
  else return ColorTable(std::move(colors));
}

template Expected<ColorTable> array_to_list(napi_env, napi_value);
template Expected<IndexStream> array_to_list(napi_env, napi_value);

Expected<napi_value> text_to_js(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  QUICKGIF_NAPI(napi_create_string_utf8(env, text.data(), text.size(), &value), texts::kNoStringValue);
  return value;
}

// A value that is not a String is named in the message by the shell's
// `describe` (lib/described.js).
Expected<std::string> text_from_js(napi_env env, napi_value value) {
  auto contents = string_contents(env, value);
  if (contents) return contents;
  const auto status = static_cast<napi_status>(contents.error().status());
  QUICKGIF_LET(description, call_builder(env, Shell::kDescribe, {&value, 1}, texts::kNoStringValue));
  QUICKGIF_LET(text, string_contents(env, description));
  return StatusError(status, texts::kNotAStringPrefix.with(quoted(text) + " into a string"));
}

}  // namespace quickgif::binding
