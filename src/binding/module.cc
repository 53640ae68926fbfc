// The module entry's work: the environment's table (the constructors and
// the shell that lib/load.js hands over), the three classes and the
// instances made of them, and the internal object of the subpaths'
// functions, with the catalogue's texts and the layouts for lib/.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "registry.h"
#include "decode_options.h"
#include "handles.h"
#include "layout.h"
#include "shell.h"
#include "quickgif/texts.h"

namespace quickgif::binding {

namespace {

enum ClassId : std::size_t { kGif, kFrame, kDecoder, kClassCount };

struct ClassDescription {
  std::string_view name;
  std::span<const napi_property_descriptor> (*members)() noexcept;
};

// The class registry: fixed at build time and only ever read, so every
// environment on every thread defines the same classes without a lock.
constexpr std::array<ClassDescription, kClassCount> kClasses = {{
    {"Gif", &gif_members},
    {"Frame", &frame_members},
    {"Decoder", &decoder_members},
}};

// Per environment, and so per thread: the constructors that instances are
// made from, and the parts of the shell (lib/shell.js).
struct EnvState {
  std::array<napi_ref, kClassCount> constructors{};
  std::array<napi_ref, std::size_t(Shell::kCount)> shell{};
  // v8.getHeapStatistics, from lib/native.js (host_limits.h).
  napi_ref heap_statistics = nullptr;
  // The reader of the decode options, from lib/options.js (decode_options.h).
  napi_ref options_reader = nullptr;
};

EnvState* env_state(napi_env env) noexcept {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EnvState*>(data);
}

void release_constructors(napi_env env, const std::array<napi_ref, kClassCount>& constructors) noexcept {
  for (napi_ref constructor : constructors) {
    if (constructor != nullptr) napi_delete_reference(env, constructor);
  }
}

// Node frees no reference that the addon made, not even when the environment
// ends, so the table releases its own. Node runs this before it tears down the
// remaining references, so the constructors are still valid here.
void finalize_env_state(napi_env env, void* data, void*) noexcept {
  auto* state = static_cast<EnvState*>(data);
  release_constructors(env, state->constructors);
  for (napi_ref ref : state->shell) {
    if (ref != nullptr) napi_delete_reference(env, ref);
  }
  for (napi_ref ref : {state->heap_statistics, state->options_reader}) {
    if (ref != nullptr) napi_delete_reference(env, ref);
  }
  delete state;
}

std::string named(std::string_view before, std::string_view name, std::string_view after = "`") {
  std::string text(before);
  text.append(name).append(after);
  return text;
}

template <class Record>
struct ClassOf;

template <>
struct ClassOf<Gif> {
  static constexpr ClassId id = kGif;
};

template <>
struct ClassOf<Frame> {
  static constexpr ClassId id = kFrame;
};

// Built only on failure: members run on every property access.
template <class Record>
std::string unwrap_message() {
  return named(texts::kNotARecordPrefix.text, kClasses[ClassOf<Record>::id].name, "` type from napi value");
}

// A record as its instance owns it (handles.h).
struct NoLimits {};

template <class Record>
struct Wrapped {
  static constexpr HandleKind kHandleKind = std::is_same_v<Record, Gif> ? HandleKind::kGif : HandleKind::kFrame;
  Record record;
  // For a Gif, the limits the file was decoded under, for what is made from
  // it later (compose). A Frame has none: a file can make millions of them.
  [[no_unique_address]] std::conditional_t<std::is_same_v<Record, Gif>, DecodeLimits, NoLimits> limits{};
};

template <class Record, class Limits = NoLimits>
Expected<napi_value> make_instance(napi_env env, Record record, const Limits& limits = {}) {
  const std::string_view name = kClasses[ClassOf<Record>::id].name;
  EnvState* state = env_state(env);
  if (state == nullptr || state->constructors[ClassOf<Record>::id] == nullptr) {
    return StatusError(napi_invalid_arg, named(texts::kNoConstructorPrefix.text, name, "` for conversion to napi value"),
                       texts::kNoConstructorPrefix.kind);
  }
  auto wrapped = std::make_unique<Wrapped<Record>>(Wrapped<Record>{std::move(record), limits});

  // The texts are built only on failure: a Frame is made for every frame read.
  napi_value constructor = nullptr;
  if (const napi_status status = napi_get_reference_value(env, state->constructors[ClassOf<Record>::id], &constructor);
      status != napi_ok) {
    return StatusError(status, named(texts::kNoConstructorReferencePrefix.text, name),
                       texts::kNoConstructorReferencePrefix.kind);
  }

  // The constructors refuse every caller that does not pass the key.
  napi_value key = nullptr;
  napi_value instance = nullptr;
  if (napi_get_reference_value(env, state->shell[std::size_t(Shell::kKey)], &key) != napi_ok || key == nullptr) {
    return StatusError(napi_generic_failure, named(texts::kNotConstructedPrefix.text, name), texts::kNotConstructedPrefix.kind);
  }
  if (const napi_status constructed = napi_new_instance(env, constructor, 1, &key, &instance); constructed != napi_ok) {
    return StatusError(constructed, named(texts::kNotConstructedPrefix.text, name), texts::kNotConstructedPrefix.kind);
  }

  if (const napi_status status = wrap_handle(env, instance, wrapped); status != napi_ok) {
    return StatusError(status, named(texts::kNotWrappedPrefix.text, name), texts::kNotWrappedPrefix.kind);
  }
  report_native_memory(env);
  return instance;
}

}  // namespace

template <class Record>
Expected<This<Record>> resolve_this(napi_env env, napi_callback_info info, std::size_t capacity, std::size_t required) {
  This<Record> call;
  call.argc = std::min(capacity, std::size(call.args));
  napi_value self = nullptr;
  if (auto failed = check(napi_get_cb_info(env, info, &call.argc, call.args, &self, nullptr),
                          texts::kNoCallInfo)) {
    return std::move(*failed);
  }
  if (call.argc < required) {
    return StatusError(napi_invalid_arg,
                       std::to_string(required) + texts::kArgumentsRequired.text + std::to_string(call.argc) + ".");
  }
  void* data = nullptr;
  if (const napi_status status = napi_unwrap(env, self, &data); status != napi_ok) {
    return StatusError(status, unwrap_message<Record>());
  }
  auto* wrapped = registered<Wrapped<Record>>(data);
  if (wrapped == nullptr) return StatusError(napi_invalid_arg, unwrap_message<Record>());
  call.record = &wrapped->record;
  return call;
}

namespace {

template <class Record>
Expected<const Wrapped<Record>*> unwrap_wrapped(napi_env env, napi_value value) {
  // Only an object can be wrapped; unwrapping another value would leave the
  // host's TypeError pending in place of this error.
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_object) {
    return StatusError(napi_invalid_arg, unwrap_message<Record>());
  }
  void* data = nullptr;
  const Wrapped<Record>* wrapped = nullptr;
  if (napi_unwrap(env, value, &data) != napi_ok || (wrapped = registered<Wrapped<Record>>(data)) == nullptr) {
    return StatusError(napi_invalid_arg, unwrap_message<Record>());
  }
  return wrapped;
}

}  // namespace

template <class Record>
Expected<const Record*> unwrap_instance(napi_env env, napi_value value) {
  auto wrapped = unwrap_wrapped<Record>(env, value);
  if (!wrapped) return std::move(wrapped.error());
  return &(*wrapped)->record;
}

template Expected<const Frame*> unwrap_instance(napi_env, napi_value);

Expected<DecodeLimits> decode_limits_of(napi_env env, napi_value value) {
  auto wrapped = unwrap_wrapped<Gif>(env, value);
  if (!wrapped) return std::move(wrapped.error());
  return (*wrapped)->limits;
}

template Expected<const Gif*> unwrap_instance(napi_env, napi_value);

napi_value setter_result(napi_env env) noexcept {
  napi_value undefined = nullptr;
  if (const napi_status status = napi_get_undefined(env, &undefined); status != napi_ok) {
    return throw_status_error(env, StatusError(status, texts::kNoUndefined));
  }
  return undefined;
}

template Expected<This<Gif>> resolve_this(napi_env, napi_callback_info, std::size_t, std::size_t);
template Expected<This<Frame>> resolve_this(napi_env, napi_callback_info, std::size_t, std::size_t);

Expected<napi_value> create_class_instance(napi_env env, Gif record, const DecodeLimits& limits) {
  return make_instance(env, std::move(record), limits);
}
Expected<napi_value> create_class_instance(napi_env env, Frame record) { return make_instance(env, std::move(record)); }

Expected<napi_value> create_frame_instances(napi_env env, std::span<const Frame> frames) {
  const std::string kFailed = named(texts::kNotConstructedPrefix.text, "Frame");
  const auto failure = [&kFailed](napi_status status) {
    return StatusError(status, kFailed, texts::kNotConstructedPrefix.kind);
  };
  EnvState* state = env_state(env);
  if (state == nullptr || state->constructors[kFrame] == nullptr) {
    return StatusError(napi_invalid_arg, named(texts::kNoConstructorPrefix.text, "Frame", "` for conversion to napi value"),
                       texts::kNoConstructorPrefix.kind);
  }
  napi_value args[3] = {nullptr, nullptr, nullptr};
  if (const napi_status status = napi_get_reference_value(env, state->constructors[kFrame], &args[0]); status != napi_ok) {
    return StatusError(status, named(texts::kNoConstructorReferencePrefix.text, "Frame"),
                       texts::kNoConstructorReferencePrefix.kind);
  }
  if (napi_get_reference_value(env, state->shell[std::size_t(Shell::kKey)], &args[1]) != napi_ok || args[1] == nullptr ||
      napi_create_double(env, static_cast<double>(frames.size()), &args[2]) != napi_ok) {
    return failure(napi_generic_failure);
  }
  // The engine makes the instances in its own loop: through Node-API each one
  // costs a call into JavaScript for its constructor.
  auto builder = shell_part(env, Shell::kInstances, texts::kNoArray);
  if (!builder) return std::move(builder.error());
  napi_value receiver = nullptr;
  napi_value array = nullptr;
  if (napi_get_undefined(env, &receiver) != napi_ok ||
      napi_call_function(env, receiver, *builder, std::size(args), args, &array) != napi_ok) {
    return failure(napi_generic_failure);
  }
  for (std::size_t k = 0; k < frames.size();) {
    // Each block of elements under a scope of its own: a file may hold
    // millions of frames.
    napi_handle_scope scope = nullptr;
    if (napi_open_handle_scope(env, &scope) != napi_ok) return failure(napi_generic_failure);
    Failure failed;
    for (const std::size_t end = std::min(frames.size(), k + 1024); k < end && !failed; ++k) {
      napi_value instance = nullptr;
      if (napi_get_element(env, array, static_cast<std::uint32_t>(k), &instance) != napi_ok) {
        failed = failure(napi_generic_failure);
        break;
      }
      auto wrapped = std::make_unique<Wrapped<Frame>>(Wrapped<Frame>{frames[k], {}});
      if (const napi_status status = wrap_handle(env, instance, wrapped); status != napi_ok) {
        failed = StatusError(status, named(texts::kNotWrappedPrefix.text, "Frame"), texts::kNotWrappedPrefix.kind);
        break;
      }
    }
    napi_close_handle_scope(env, scope);
    if (failed) return std::move(*failed);
  }
  report_native_memory(env);
  return array;
}

namespace {

// The environment's table, with the shell made and its values kept, made on
// first use; null when that failed.
Expected<EnvState*> shell_state(napi_env env) {
  constexpr const texts::Text& kFailed = texts::kNoClasses;
  EnvState* state = env_state(env);
  if (state != nullptr && state->shell[0] != nullptr) return state;
  if (state == nullptr) {
    auto fresh = std::make_unique<EnvState>();
    if (auto failed = check(napi_set_instance_data(env, fresh.get(), &finalize_env_state, nullptr), kFailed)) {
      return std::move(*failed);
    }
    state = fresh.release();
  }
  // lib/load.js puts lib/shell.js's makeShell under Symbol.for("quickgif.shell")
  // on the global object while it requires the addon.
  napi_value global = nullptr, symbol_class = nullptr, symbol_for = nullptr, description = nullptr;
  napi_value symbol = nullptr, make = nullptr, shell = nullptr;
  constexpr std::string_view kHandOver = "quickgif.shell";
  if (auto failed = check(napi_get_global(env, &global), kFailed)) return std::move(*failed);
  if (auto failed = check(napi_get_named_property(env, global, "Symbol", &symbol_class), kFailed)) return std::move(*failed);
  if (auto failed = check(napi_get_named_property(env, symbol_class, "for", &symbol_for), kFailed)) return std::move(*failed);
  if (auto failed = check(napi_create_string_utf8(env, kHandOver.data(), kHandOver.size(), &description), kFailed)) {
    return std::move(*failed);
  }
  if (auto failed = check(napi_call_function(env, symbol_class, symbol_for, 1, &description, &symbol), kFailed)) {
    return std::move(*failed);
  }
  if (auto failed = check(napi_get_property(env, global, symbol, &make), kFailed)) return std::move(*failed);
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, make, &type) != napi_ok || type != napi_function) return StatusError(napi_function_expected, kFailed);
  if (auto failed = check(napi_call_function(env, global, make, 0, nullptr, &shell), kFailed)) return std::move(*failed);
  static constexpr const char* kNames[] = {
#define QUICKGIF_SHELL_NAME(id, name) #name,
      QUICKGIF_SHELL_PARTS(QUICKGIF_SHELL_NAME)
#undef QUICKGIF_SHELL_NAME
  };
  std::array<napi_ref, std::size_t(Shell::kCount)> refs{};
  Failure failed;
  for (std::size_t k = 0; k < refs.size() && !failed; ++k) {
    napi_value value = nullptr;
    failed = check(napi_get_named_property(env, shell, kNames[k], &value), kFailed);
    if (!failed) failed = check(napi_create_reference(env, value, 1, &refs[k]), kFailed);
  }
  if (failed) {
    for (napi_ref ref : refs) {
      if (ref != nullptr) napi_delete_reference(env, ref);
    }
    return std::move(*failed);
  }
  state->shell = refs;
  return state;
}

Expected<napi_value> function_of(napi_env env, const char* name, napi_callback callback) {
  napi_value fn = nullptr;
  if (callback == nullptr) {
    if (auto failed = check(napi_get_undefined(env, &fn), texts::kNoFunction)) return std::move(*failed);
    return fn;
  }
  if (auto failed = check(napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &fn),
                          texts::kNoFunction)) {
    return std::move(*failed);
  }
  return fn;
}

// [name, method, getter, setter, attributes], or [name, method, attributes]
// for plain functions, as the shell takes them.
Expected<napi_value> shell_entry(napi_env env, const napi_property_descriptor& member, bool plain) {
  constexpr const texts::Text& kFailed = texts::kNoArray;
  napi_value entry = nullptr;
  if (auto failed = check(napi_create_array(env, &entry), kFailed)) return std::move(*failed);
  std::vector<napi_value> fields;
  napi_value name = nullptr;
  if (auto failed = check(napi_create_string_utf8(env, member.utf8name, NAPI_AUTO_LENGTH, &name), kFailed)) {
    return std::move(*failed);
  }
  fields.push_back(name);
  const napi_callback callbacks[] = {member.method, member.getter, member.setter};
  for (std::size_t k = 0; k < (plain ? 1 : std::size(callbacks)); ++k) {
    auto fn = function_of(env, member.utf8name, callbacks[k]);
    if (!fn) return std::move(fn.error());
    fields.push_back(*fn);
  }
  napi_value attributes = nullptr;
  if (auto failed = check(napi_create_uint32(env, static_cast<std::uint32_t>(member.attributes), &attributes), kFailed)) {
    return std::move(*failed);
  }
  fields.push_back(attributes);
  for (std::uint32_t k = 0; k < fields.size(); ++k) {
    if (auto failed = check(napi_set_element(env, entry, k, fields[k]), kFailed)) return std::move(*failed);
  }
  return entry;
}

// Calls one of the shell's definers with `first` and the entries of `members`.
Expected<napi_value> call_definer(napi_env env, napi_ref definer, napi_value first,
                                  std::span<const napi_property_descriptor> members, bool plain,
                                  std::string_view failed_text) {
  const std::string failed(failed_text);
  napi_value entries = nullptr;
  if (auto failed_step = check(napi_create_array_with_length(env, members.size(), &entries), failed)) {
    return std::move(*failed_step);
  }
  for (std::uint32_t k = 0; k < members.size(); ++k) {
    auto entry = shell_entry(env, members[k], plain);
    if (!entry) return StatusError(static_cast<napi_status>(entry.error().status()), failed);
    if (auto failed_step = check(napi_set_element(env, entries, k, *entry), failed)) return std::move(*failed_step);
  }
  napi_value fn = nullptr;
  napi_value global = nullptr;
  napi_value result = nullptr;
  napi_value args[] = {first, entries};
  if (auto failed_step = check(napi_get_reference_value(env, definer, &fn), failed)) return std::move(*failed_step);
  if (auto failed_step = check(napi_get_global(env, &global), failed)) return std::move(*failed_step);
  if (auto failed_step = check(napi_call_function(env, global, fn, 2, args, &result), failed)) {
    return std::move(*failed_step);
  }
  return result;
}

// The core's catalogue (quickgif/texts.h) and the binding's (binding_texts.h)
// for the package's JavaScript, which fails with some of their texts too:
// `texts` on the internal object, each entry's name to [kind, text].
Failure define_texts(napi_env env, napi_value internal, const texts::Text& failed) {
  napi_value texts = nullptr;
  if (auto step = check(napi_create_object(env, &texts), failed)) return step;
  for (const texts::Text& entry : texts::kAddonCatalogue) {
    const std::string_view kind = kind_name(entry.kind);
    napi_value name = nullptr, pair = nullptr, kind_value = nullptr, text = nullptr;
    if (auto step = check(napi_create_string_utf8(env, entry.name.data(), entry.name.size(), &name), failed)) return step;
    if (auto step = check(napi_create_string_utf8(env, kind.data(), kind.size(), &kind_value), failed)) return step;
    if (auto step = check(napi_create_string_utf8(env, entry.text, NAPI_AUTO_LENGTH, &text), failed)) return step;
    if (auto step = check(napi_create_array_with_length(env, 2, &pair), failed)) return step;
    if (auto step = check(napi_set_element(env, pair, 0, kind_value), failed)) return step;
    if (auto step = check(napi_set_element(env, pair, 1, text), failed)) return step;
    if (auto step = check(napi_object_freeze(env, pair), failed)) return step;
    if (auto step = check(napi_set_property(env, texts, name, pair), failed)) return step;
  }
  if (auto step = check(napi_object_freeze(env, texts), failed)) return step;
  return check(napi_set_named_property(env, internal, "texts", texts), failed);
}

// The layouts of layout.h for lib/: `layout` on the internal object, each
// table an object of names to positions (or codes, or numbers).
struct Entry {
  const char* name;
  double value;
};

Failure define_table(napi_env env, napi_value target, const char* name, std::span<const Entry> entries,
                     const texts::Text& failed) {
  napi_value table = nullptr;
  if (auto step = check(napi_create_object(env, &table), failed)) return step;
  for (const Entry& entry : entries) {
    napi_value value = nullptr;
    if (auto step = check(napi_create_double(env, entry.value, &value), failed)) return step;
    if (auto step = check(napi_set_named_property(env, table, entry.name, value), failed)) return step;
  }
  if (auto step = check(napi_object_freeze(env, table), failed)) return step;
  return check(napi_set_named_property(env, target, name, table), failed);
}

Failure define_layout(napi_env env, napi_value internal, const texts::Text& failed) {
#define QUICKGIF_POSITION(name) {#name, double(k++)},
#define QUICKGIF_VALUE(name, value) {#name, double(value)},
  std::size_t k = 0;
  const Entry header[] = {QUICKGIF_INFO_HEADER(QUICKGIF_POSITION)};
  k = 0;
  const Entry frame[] = {QUICKGIF_INFO_FRAME(QUICKGIF_POSITION)};
  const Entry items[] = {QUICKGIF_STREAM_ITEMS(QUICKGIF_VALUE)};
  const Entry numbers[] = {QUICKGIF_LAYOUT_NUMBERS(QUICKGIF_VALUE)};
#undef QUICKGIF_POSITION
#undef QUICKGIF_VALUE
  napi_value layout = nullptr;
  if (auto step = check(napi_create_object(env, &layout), failed)) return step;
  if (auto step = define_table(env, layout, "infoHeader", header, failed)) return step;
  if (auto step = define_table(env, layout, "infoFrame", frame, failed)) return step;
  if (auto step = define_table(env, layout, "streamItems", items, failed)) return step;
  if (auto step = define_table(env, layout, "numbers", numbers, failed)) return step;
  if (auto step = check(napi_object_freeze(env, layout), failed)) return step;
  return check(napi_set_named_property(env, internal, "layout", layout), failed);
}

std::optional<StatusError> define_internal_functions(napi_env env, EnvState& state, napi_value exports) {
  constexpr const texts::Text& kFailed = texts::kNoInternalFunctions;
  napi_value internal = nullptr;
  if (auto failed = check(napi_create_object(env, &internal), kFailed)) return failed;
  if (auto failed = define_texts(env, internal, kFailed)) return failed;
  if (auto failed = define_layout(env, internal, kFailed)) return failed;
  for (const auto functions : {info_functions(), async_functions(), async_compose_functions(), decoder_functions(), compose_functions(),
                               stream_functions(), options_functions()}) {
    if (functions.empty()) continue;
    if (auto defined = call_definer(env, state.shell[std::size_t(Shell::kDefineFunctions)], internal, functions, true, kFailed.text); !defined) {
      return std::move(defined.error());
    }
  }
  napi_value description = nullptr;
  napi_value key = nullptr;
  constexpr std::string_view kDescription = "quickgif.internal";
  if (auto failed = check(napi_create_string_utf8(env, kDescription.data(), kDescription.size(), &description), kFailed)) {
    return failed;
  }
  if (auto failed = check(napi_create_symbol(env, description, &key), kFailed)) return failed;
  const napi_property_descriptor property = {nullptr, key, nullptr, nullptr, nullptr, internal, napi_default, nullptr};
  return check(napi_define_properties(env, exports, 1, &property), kFailed);
}

// Defines one class and sets it on `exports`; `constructor` gets a reference
// to it, or stays null when it could not be defined.
Failure define_class(napi_env env, EnvState& state, napi_value exports, const ClassDescription& description,
                     napi_ref& constructor) {
  std::string failed = texts::kNoClassPrefix.text;
  failed.append(description.name).append("` generate by struct `").append(description.name).append("`");
  napi_value name = nullptr;
  if (auto failed_step = check(napi_create_string_utf8(env, description.name.data(), description.name.size(), &name),
                               failed)) {
    return failed_step;
  }
  auto value = call_definer(env, state.shell[std::size_t(Shell::kDefineClass)], name, description.members(), false, failed);
  if (!value) return std::move(value.error());
  napi_create_reference(env, *value, 1, &constructor);
  const std::string key(description.name);
  if (const napi_status set = napi_set_named_property(env, exports, key.c_str(), *value); set != napi_ok) {
    return StatusError(set, failed);
  }
  return std::nullopt;
}

}  // namespace

Failure set_heap_statistics(napi_env env, napi_value get_heap_statistics) {
  auto state = shell_state(env);
  if (!state) return std::move(state.error());
  napi_ref& ref = (*state)->heap_statistics;
  if (ref != nullptr) napi_delete_reference(env, ref);
  ref = nullptr;
  return check(napi_create_reference(env, get_heap_statistics, 1, &ref), texts::kNoHeapStatisticsFunction);
}

Failure set_options_reader(napi_env env, napi_value reader) {
  auto state = shell_state(env);
  if (!state) return std::move(state.error());
  napi_ref& ref = (*state)->options_reader;
  if (ref != nullptr) napi_delete_reference(env, ref);
  ref = nullptr;
  return check(napi_create_reference(env, reader, 1, &ref), texts::kNoOptions);
}

namespace {

// The value that a reference holds, or null.
napi_value held_by(napi_env env, napi_ref ref) noexcept {
  napi_value value = nullptr;
  if (ref == nullptr || napi_get_reference_value(env, ref, &value) != napi_ok) return nullptr;
  return value;
}

}  // namespace

napi_value heap_statistics_function(napi_env env) noexcept {
  const EnvState* state = env_state(env);
  return state != nullptr ? held_by(env, state->heap_statistics) : nullptr;
}

napi_value failure_box(napi_env env) noexcept {
  const EnvState* state = env_state(env);
  return state != nullptr ? held_by(env, state->shell[std::size_t(Shell::kBox)]) : nullptr;
}

Expected<napi_value> shell_part(napi_env env, Shell which, const texts::Text& failure) {
  const EnvState* state = env_state(env);
  napi_value value = state != nullptr ? held_by(env, state->shell[std::size_t(which)]) : nullptr;
  if (value == nullptr) return StatusError(napi_generic_failure, failure);
  return value;
}

Expected<napi_value> call_function(napi_env env, napi_value fn, std::span<const napi_value> args,
                                   const texts::Text& failure) {
  napi_value receiver = nullptr;
  napi_value result = nullptr;
  if (auto failed = check(napi_get_undefined(env, &receiver), failure)) return std::move(*failed);
  if (auto failed = check(napi_call_function(env, receiver, fn, args.size(), args.data(), &result), failure)) {
    return std::move(*failed);
  }
  return result;
}

napi_value options_reader(napi_env env) noexcept {
  const EnvState* state = env_state(env);
  return state != nullptr ? held_by(env, state->options_reader) : nullptr;
}

Failure define_checked_functions(napi_env env, napi_value target, std::span<const napi_property_descriptor> functions) {
  constexpr const texts::Text& kFailed = texts::kNoFunctions;
  auto state = shell_state(env);
  if (!state) return std::move(state.error());
  if (auto defined = call_definer(env, (*state)->shell[std::size_t(Shell::kDefineFunctions)], target, functions, true, kFailed.text); !defined) {
    return std::move(defined.error());
  }
  return std::nullopt;
}

napi_value init_module(napi_env env, napi_value exports) noexcept {
  // The module is loading, not in a loop of calls: a failure here is thrown
  // as Node-API throws, at once, and the first one wins.
  Failure first;
  const auto note = [&first](Failure failed) {
    if (failed && !first) first = std::move(failed);
  };
  try {
    auto state = shell_state(env);
    if (!state) {
      note(std::move(state.error()));
    } else {
      // Every class is tried, so that one failure does not hide the others'.
      std::array<napi_ref, kClassCount> constructors{};
      for (std::size_t id = 0; id < kClassCount; ++id) {
        note(define_class(env, **state, exports, kClasses[id], constructors[id]));
      }
      note(define_internal_functions(env, **state, exports));
      // A second initialisation in the same environment replaces the table;
      // classes of an earlier one stay alive as long as JavaScript holds
      // them, and the module no longer makes instances of them.
      release_constructors(env, (*state)->constructors);
      (*state)->constructors = constructors;
    }
  } catch (...) {
    note(StatusError(napi_generic_failure, texts::kOutOfMemory));
  }
  if (first) throw_now(env, std::move(*first));
  return exports;
}

}  // namespace quickgif::binding
