#include "convert.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell.h"
#include "registry.h"
#include "quickgif/texts.h"

namespace quickgif::binding {

std::string_view kind_name(napi_valuetype type) noexcept {
  return type == napi_bigint ? std::string_view("BigInt") : type_name(type);
}

namespace {

// One property of a record shape: its JavaScript name and the record member
// behind it, a number or a flag.
template <class Record>
struct Field {
  constexpr Field(const char* field_name, std::uint32_t Record::*member) : name(field_name), number(member) {}
  constexpr Field(const char* field_name, bool Record::*member) : name(field_name), flag(member) {}

  const char* name;
  std::uint32_t Record::*number = nullptr;
  bool Record::*flag = nullptr;
};

// The shapes, in the order in which a record becomes an object and an object
// is read back; that order decides which failure a bad object reports.
template <class Record>
struct Shape;

template <>
struct Shape<LogicalScreenDescriptor> {
  using R = LogicalScreenDescriptor;
  static constexpr std::string_view name = "LogicalScreenDescriptor";
  static constexpr Field<R> fields[] = {
      {"width", &R::width},
      {"height", &R::height},
      {"globalColorFlag", &R::globalColorFlag},
      {"colorResolution", &R::colorResolution},
      {"sortedFlag", &R::sortedFlag},
      {"globalColorSize", &R::globalColorSize},
      {"backgroundColorIndex", &R::backgroundColorIndex},
      {"pixelAspectRatio", &R::pixelAspectRatio},
  };
};

template <>
struct Shape<ImageDescriptor> {
  using R = ImageDescriptor;
  static constexpr std::string_view name = "ImageDescriptor";
  static constexpr Field<R> fields[] = {
      {"left", &R::left},
      {"top", &R::top},
      {"width", &R::width},
      {"height", &R::height},
      {"interlaceFlag", &R::interlaceFlag},
      {"sortFlag", &R::sortFlag},
  };
};

template <>
struct Shape<GraphicsControlExtension> {
  using R = GraphicsControlExtension;
  static constexpr std::string_view name = "GraphicsControlExtension";
  static constexpr Field<R> fields[] = {
      {"disposalMethod", &R::disposalMethod},
      {"userInputFlag", &R::userInputFlag},
      {"transparentColorFlag", &R::transparentColorFlag},
      {"delayTime", &R::delayTime},
      {"transparentColorIndex", &R::transparentColorIndex},
  };
};

template <>
struct Shape<Color> {
  using R = Color;
  static constexpr std::string_view name = "Color";
  static constexpr Field<R> fields[] = {
      {"red", &R::red},
      {"green", &R::green},
      {"blue", &R::blue},
  };
};

}  // namespace

std::string_view type_name(napi_valuetype type) noexcept {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    default: return "Unknown";
  }
}

namespace {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append("`").append(text).append("`");
  return out;
}

// A number of either width; `target` names it in the message.
Expected<std::uint32_t> number_from_js(napi_env env, napi_value value, std::string_view target) {
  std::uint32_t number = 0;
  const napi_status status = napi_get_value_uint32(env, value, &number);
  if (status == napi_ok) return number;
  napi_valuetype type;
  if (const napi_status typed = napi_typeof(env, value, &type); typed != napi_ok) return StatusError(typed, "");
  std::string message = texts::kNotConvertedPrefix.text;
  message.append(type_name(type)).append(" into ").append(target);
  return StatusError(status, std::move(message));
}

// The contents of a value that is a String; the host's status otherwise.
Expected<std::string> string_contents(napi_env env, napi_value value, napi_status& failed) {
  std::size_t length = 0;
  failed = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (failed != napi_ok) return StatusError(failed, "");
  // std::string keeps room for the terminating zero that the host writes.
  std::string text(length, '\0');
  std::size_t copied = 0;
  failed = napi_get_value_string_utf8(env, value, text.data(), length + 1, &copied);
  if (failed != napi_ok) return StatusError(failed, "");
  text.resize(copied);
  return text;
}


// Descriptions of JavaScript values inside messages stop here, so that a
// message stays readable, and a value near the engine's largest string still
// leaves room to make the message.
constexpr std::size_t kDescriptionLimit = 1000;
constexpr std::string_view kEllipsis = "\u2026";

// The first kDescriptionLimit bytes of a String (never half a character),
// and an ellipsis when there is more.
Expected<std::string> described_text(napi_env env, napi_value value) {
  std::size_t length = 0;
  if (auto failed = check(napi_get_value_string_utf8(env, value, nullptr, 0, &length), "")) return std::move(*failed);
  const std::size_t wanted = std::min(length, kDescriptionLimit);
  std::string text(wanted, '\0');
  std::size_t copied = 0;
  if (auto failed = check(napi_get_value_string_utf8(env, value, text.data(), wanted + 1, &copied), "")) {
    return std::move(*failed);
  }
  text.resize(copied);
  if (copied < length) text.append(kEllipsis);
  return text;
}

// Arrays and binary data too long to describe element by element are named
// by their kind and length instead; JSON.stringify of a 200 MB Buffer alone
// takes seconds before it fails.
Expected<std::optional<std::string>> long_value_summary(napi_env env, napi_value value) {
  const auto summary = [](std::string_view kind, std::size_t count, std::string_view unit) {
    return std::optional<std::string>(std::string(kind) + " of " + std::to_string(count) + " " + std::string(unit));
  };
  bool is = false;
  if (napi_is_typedarray(env, value, &is) == napi_ok && is) {
    static constexpr std::string_view kTypes[] = {"Int8Array",   "Uint8Array",   "Uint8ClampedArray", "Int16Array",
                                                  "Uint16Array", "Int32Array",   "Uint32Array",       "Float32Array",
                                                  "Float64Array", "BigInt64Array", "BigUint64Array"};
    napi_typedarray_type type = napi_uint8_array;
    std::size_t length = 0;
    if (auto failed = check(napi_get_typedarray_info(env, value, &type, &length, nullptr, nullptr, nullptr), "")) {
      return std::move(*failed);
    }
    if (length <= kDescriptionLimit) return std::optional<std::string>();
    const auto index = static_cast<std::size_t>(type);
    return summary(index < std::size(kTypes) ? kTypes[index] : "TypedArray", length, "elements");
  }
  if (napi_is_dataview(env, value, &is) == napi_ok && is) {
    std::size_t length = 0;
    if (auto failed = check(napi_get_dataview_info(env, value, &length, nullptr, nullptr, nullptr), "")) {
      return std::move(*failed);
    }
    if (length > kDescriptionLimit) return summary("DataView", length, "bytes");
    return std::optional<std::string>();
  }
  if (napi_is_arraybuffer(env, value, &is) == napi_ok && is) {
    std::size_t length = 0;
    if (auto failed = check(napi_get_arraybuffer_info(env, value, nullptr, &length), "")) return std::move(*failed);
    if (length > kDescriptionLimit) return summary("ArrayBuffer", length, "bytes");
    return std::optional<std::string>();
  }
  if (napi_is_array(env, value, &is) == napi_ok && is) {
    std::uint32_t length = 0;
    if (auto failed = check(napi_get_array_length(env, value, &length), "")) return std::move(*failed);
    if (length > kDescriptionLimit) return summary("Array", length, "elements");
  }
  return std::optional<std::string>();
}

// Leaves no exception pending; for descriptions made on the way to an error.
void clear_pending(napi_env env) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

Expected<std::string> coerced_text(napi_env env, napi_value value) {
  napi_value text = nullptr;
  if (const napi_status status = napi_coerce_to_string(env, value, &text); status != napi_ok) {
    return StatusError(status, "");
  }
  return described_text(env, text);
}

// What the global JSON.stringify gives for `value`. An exception it throws
// (a cycle, a throwing toJSON) becomes an error that rethrows it unchanged.
Expected<std::string> json_text(napi_env env, napi_value value) {
  auto summary = long_value_summary(env, value);
  if (!summary) return std::move(summary.error());
  if (*summary) return std::move(**summary);
  napi_value global = nullptr;
  napi_value json = nullptr;
  napi_value stringify = nullptr;
  napi_value receiver = nullptr;
  napi_value result = nullptr;
  if (auto failed = check(napi_get_global(env, &global), "")) return std::move(*failed);
  if (auto failed = check(napi_get_named_property(env, global, "JSON", &json), "")) return std::move(*failed);
  if (auto failed = check(napi_get_named_property(env, json, "stringify", &stringify), "")) {
    return std::move(*failed);
  }
  if (auto failed = check(napi_get_undefined(env, &receiver), "")) return std::move(*failed);
  if (const napi_status status = napi_call_function(env, receiver, stringify, 1, &value, &result);
      status != napi_ok) {
    bool pending = false;
    napi_value exception = nullptr;
    if (napi_is_exception_pending(env, &pending) != napi_ok || !pending ||
        napi_get_and_clear_last_exception(env, &exception) != napi_ok) {
      return StatusError(status, "");
    }
    auto text = coerced_text(env, exception);
    if (!text) clear_pending(env);
    return StatusError::holding(exception, text ? std::move(*text) : std::string());
  }
  napi_valuetype type;
  if (auto failed = check(napi_typeof(env, result, &type), "")) return std::move(*failed);
  // JSON.stringify gives undefined for a value whose toJSON gives undefined.
  if (type != napi_string) return std::string(type_name(type));
  return described_text(env, result);
}

Expected<std::string> function_name(napi_env env, napi_value function) {
  napi_value name = nullptr;
  if (auto failed = check(napi_get_named_property(env, function, "name", &name), "")) return std::move(*failed);
  napi_valuetype type;
  if (auto failed = check(napi_typeof(env, name, &type), "")) return std::move(*failed);
  if (type != napi_string) return std::string();
  return described_text(env, name);
}

// The failure of reading a non-string as text, with a message that shows
// what was given instead.
StatusError not_a_string(napi_env env, napi_value value, napi_status status) {
  napi_valuetype type;
  if (const napi_status typed = napi_typeof(env, value, &type); typed != napi_ok) return StatusError(typed, "");
  Expected<std::string> description = std::string(type_name(type));
  switch (type) {
    case napi_boolean:
    case napi_number:
      if (auto text = coerced_text(env, value)) {
        description->append(" ").append(*text);
      } else {
        return std::move(text.error());
      }
      break;
    case napi_object: description = json_text(env, value); break;
    case napi_function: description = function_name(env, value); break;
    default: break;
  }
  if (!description) return std::move(description.error());
  return StatusError(status, texts::kNotAStringPrefix.with(quoted(*description) + " into a string"));
}

// Each record is made by a builder of lib/shell.js from its fields in the
// order of its shape: an object literal makes its fields own data properties,
// defined rather than assigned, so an accessor that JavaScript put on
// Object.prototype under a field's name never runs; and the engine makes it
// in one step, where Node-API defines one property at a time.
template <class Record>
constexpr Shell kBuilderOf = Shell::kColor;
template <>
constexpr Shell kBuilderOf<LogicalScreenDescriptor> = Shell::kScreenDescriptor;
template <>
constexpr Shell kBuilderOf<ImageDescriptor> = Shell::kImageDescriptor;
template <>
constexpr Shell kBuilderOf<GraphicsControlExtension> = Shell::kGraphicsControl;

Expected<napi_value> call_builder(napi_env env, napi_value builder, std::span<const napi_value> args,
                                  const texts::Text& failure) {
  return call_function(env, builder, args, failure);
}

// The record is taken by value for the same reason as the lists.
template <class Record>
Expected<napi_value> to_object(napi_env env, const Record record) {
  constexpr std::size_t kCount = std::size(Shape<Record>::fields);
  const texts::Text& failure = texts::kNoObject;
  Expected<napi_value> builder = shell_part(env, kBuilderOf<Record>, failure);
  if (!builder) return std::move(builder.error());
  napi_value args[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto& field = Shape<Record>::fields[i];
    auto value = field.number != nullptr ? u32_to_js(env, record.*field.number) : flag_to_js(env, record.*field.flag);
    if (!value) return std::move(value.error());
    args[i] = *value;
  }
  return call_builder(env, *builder, args, failure);
}

}  // namespace

Expected<napi_value> element_at(napi_env env, napi_value array, std::uint32_t k) {
  napi_value element = nullptr;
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
  if (auto failed = check(napi_typeof(env, property, &type), "")) return std::move(*failed);
  if (type == napi_undefined) return napi_value{nullptr};
  return property;
}

Expected<std::uint32_t> u32_from_js(napi_env env, napi_value value) {
  return number_from_js(env, value, "an unsigned 32-bit integer");
}

Expected<bool> flag_from_js(napi_env env, napi_value value) {
  bool flag = false;
  if (auto failed = check(napi_get_value_bool(env, value, &flag), texts::kNotABoolean)) {
    return std::move(*failed);
  }
  return flag;
}

Expected<std::uint8_t> index_from_js(napi_env env, napi_value value) {
  auto number = number_from_js(env, value, "an unsigned 8-bit integer");
  if (!number) return std::move(number.error());
  if (*number > 255) {
    return StatusError(napi_generic_failure,
                       texts::kByteOverflowPrefix.with(std::to_string(*number) + " does not fit into an unsigned 8-bit integer"));
  }
  return static_cast<std::uint8_t>(*number);
}

Expected<napi_value> u32_to_js(napi_env env, std::uint32_t number) {
  napi_value value = nullptr;
  if (auto failed = check(napi_create_uint32(env, number, &value),
                          texts::kNoUint32Value)) {
    return std::move(*failed);
  }
  return value;
}

Expected<napi_value> flag_to_js(napi_env env, bool flag) {
  napi_value value = nullptr;
  if (auto failed = check(napi_get_boolean(env, flag, &value), texts::kNoBooleanValue)) {
    return std::move(*failed);
  }
  return value;
}

Expected<napi_value> index_to_js(napi_env env, std::uint8_t index) {
  napi_value value = nullptr;
  if (auto failed = check(napi_create_uint32(env, index, &value),
                          texts::kNoUint8Value)) {
    return std::move(*failed);
  }
  return value;
}

Expected<napi_value> record_to_object(napi_env env, const LogicalScreenDescriptor& record) {
  return to_object(env, record);
}
Expected<napi_value> record_to_object(napi_env env, const ImageDescriptor& record) { return to_object(env, record); }
Expected<napi_value> record_to_object(napi_env env, const GraphicsControlExtension& record) {
  return to_object(env, record);
}
Expected<napi_value> record_to_object(napi_env env, const Color& record) { return to_object(env, record); }

template <class Record>
Expected<Record> object_to_record(napi_env env, napi_value value) {
  Record record;
  for (const auto& field : Shape<Record>::fields) {
    // Names the property at the end of a failure's message.
    const auto on_field = [&field](StatusError& error) {
      error.append(" on ");
      error.append(Shape<Record>::name);
      error.append(".");
      error.append(field.name);
    };
    auto property = read_field(env, value, field.name);
    if (!property) {
      on_field(property.error());
      return std::move(property.error());
    }
    if (*property == nullptr) return StatusError(napi_invalid_arg, texts::kMissingFieldPrefix.with(quoted(field.name)));
    if (field.number != nullptr) {
      auto number = u32_from_js(env, *property);
      if (!number) {
        on_field(number.error());
        return std::move(number.error());
      }
      record.*field.number = *number;
    } else {
      auto flag = flag_from_js(env, *property);
      if (!flag) {
        on_field(flag.error());
        return std::move(flag.error());
      }
      record.*field.flag = *flag;
    }
  }
  return record;
}

template Expected<LogicalScreenDescriptor> object_to_record(napi_env, napi_value);
template Expected<ImageDescriptor> object_to_record(napi_env, napi_value);
template Expected<GraphicsControlExtension> object_to_record(napi_env, napi_value);
template Expected<Color> object_to_record(napi_env, napi_value);

StatusError element_not_set(napi_status status, std::size_t k) {
  return StatusError(status, texts::kNoSetElementPrefix.with(quoted(std::to_string(k))));
}

StatusError array_too_long(std::size_t length) {
  return StatusError(napi_generic_failure, texts::kArrayTooLongPrefix.with(std::to_string(length) +
                                                                           " elements, more than the JavaScript engine can hold"));
}

// A table's components go over in one typed array, and the engine makes
// its Colors: through Node-API each Color would cost a call per field.
Expected<napi_value> list_to_array(napi_env env, ColorTable list) {
  if (list.size() > kMaxArrayLength / 3) return array_too_long(list.size());
  auto builder = shell_part(env, Shell::kColorTable, texts::kNoArray);
  if (!builder) return std::move(builder.error());
  napi_value args[2] = {nullptr, nullptr};
  napi_value components = nullptr;
  void* data = nullptr;
  const std::size_t count = 3 * list.size();
  if (auto failed = check(napi_create_arraybuffer(env, 4 * count, &data, &components), texts::kNoArray)) {
    return std::move(*failed);
  }
  auto* out = static_cast<std::uint32_t*>(data);
  for (std::size_t k = 0; k < list.size(); ++k) {
    const Color& c = list[k];
    out[3 * k] = c.red;
    out[3 * k + 1] = c.green;
    out[3 * k + 2] = c.blue;
  }
  if (auto failed = check(napi_create_typedarray(env, napi_uint32_array, count, components, 0, &args[0]), texts::kNoArray)) {
    return std::move(*failed);
  }
  if (auto failed = check(napi_create_uint32(env, static_cast<std::uint32_t>(list.size()), &args[1]), texts::kNoArray)) {
    return std::move(*failed);
  }
  return call_builder(env, *builder, args, texts::kNoArray);
}

// Element by element through Node-API, a long Array costs many times what
// the engine's own loop costs (doc/performance.md).
Expected<napi_value> list_to_array(napi_env env, IndexStream list) {
  constexpr std::size_t kShortList = 256;
  if (list.size() <= kShortList) {
    return make_array(env, list.size(), [env, &list](std::size_t k) { return index_to_js(env, list[k]); });
  }
  if (list.size() > kMaxArrayLength) return array_too_long(list.size());
  auto builder = shell_part(env, Shell::kIndexArray, texts::kNoArray);
  if (!builder) return std::move(builder.error());
  napi_value args[2] = {nullptr, nullptr};
  void* data = nullptr;
  if (auto failed = check(napi_create_buffer(env, list.size(), &data, &args[0]), texts::kNoArray)) {
    return std::move(*failed);
  }
  std::memcpy(data, list.data(), list.size());
  if (auto failed = check(napi_create_uint32(env, static_cast<std::uint32_t>(list.size()), &args[1]),
                          texts::kNoArray)) {
    return std::move(*failed);
  }
  return call_builder(env, *builder, args, texts::kNoArray);
}

Expected<std::uint32_t> array_length(napi_env env, napi_value value) {
  bool is_array = false;
  if (auto failed = check(napi_is_array(env, value, &is_array), texts::kNoArrayCheck)) {
    return std::move(*failed);
  }
  if (!is_array) return StatusError(napi_invalid_arg, texts::kNotAnArray);
  std::uint32_t length = 0;
  if (auto failed = check(napi_get_array_length(env, value, &length), texts::kNoArrayLength)) {
    return std::move(*failed);
  }
  return length;
}

template <>
Expected<ColorTable> array_to_list<ColorTable>(napi_env env, napi_value value) {
  auto length = array_length(env, value);
  if (!length) return std::move(length.error());
  // No reservation from the length alone: a sparse Array can claim billions
  // of entries and still fail at its first hole.
  std::vector<Color> list;
  Failure failed = for_each_element(env, *length, [&](std::size_t k) -> Failure {
    auto element = element_at(env, value, static_cast<std::uint32_t>(k));
    if (!element) return std::move(element.error());
    auto color = object_to_record<Color>(env, *element);
    if (!color) return std::move(color.error());
    list.push_back(*color);
    return std::nullopt;
  });
  if (failed) return std::move(*failed);
  return ColorTable(std::move(list));
}

template <>
Expected<IndexStream> array_to_list<IndexStream>(napi_env env, napi_value value) {
  auto length = array_length(env, value);
  if (!length) return std::move(length.error());
  // Untouched pages cost nothing, so a sparse Array that fails early is cheap.
  auto list = Bytes::uninitialized(*length);
  if (!list) return StatusError(napi_generic_failure, texts::kOutOfMemory);
  Failure failed = for_each_element(env, *length, [&](std::size_t k) -> Failure {
    auto element = element_at(env, value, static_cast<std::uint32_t>(k));
    if (!element) return std::move(element.error());
    auto index = index_from_js(env, *element);
    if (!index) return std::move(index.error());
    (*list)[k] = *index;
    return std::nullopt;
  });
  if (failed) return std::move(*failed);
  return IndexStream(std::move(*list));
}

Expected<napi_value> text_to_js(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  if (auto failed = check(napi_create_string_utf8(env, text.data(), text.size(), &value),
                          texts::kNoStringValue)) {
    return std::move(*failed);
  }
  return value;
}

Expected<std::string> text_from_js(napi_env env, napi_value value) {
  napi_status failed = napi_ok;
  auto text = string_contents(env, value, failed);
  if (!text) return not_a_string(env, value, failed);
  return text;
}

}  // namespace quickgif::binding
