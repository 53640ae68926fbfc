// The environment's table, the three classes and their instances, and what
// lib/shell.js defines the module from.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "convert.h"
#include "decode_options.h"
#include "handles.h"
#include "host_limits.h"
#include "layout.h"
#include "shell.h"
#include "values.h"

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

template <class Record>
constexpr ClassId kClassOf = std::is_same_v<Record, Gif> ? kGif : kFrame;

// Per environment, and so per thread, a reference a slot: the shell's parts
// (shell.h), the classes' constructors, lib/heap.js's heapRoom (host_limits.h)
// and lib/options.js's reader of decode options (decode_options.h).
constexpr std::size_t kConstructors = std::size_t(Shell::kCount);
constexpr std::size_t kHeapRoom = kConstructors + kClassCount;
constexpr std::size_t kOptionsReader = kHeapRoom + 1;
using EnvState = std::array<napi_ref, kOptionsReader + 1>;

EnvState* env_state(napi_env env) noexcept {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EnvState*>(data);
}

// Node frees no reference that the addon made, even when the environment
// ends; it runs this before it tears down the rest, so they are valid here.
void finalize_env_state(napi_env env, void* data, void*) noexcept {
  auto* state = static_cast<EnvState*>(data);
  for (napi_ref ref : *state) {
    if (ref != nullptr) napi_delete_reference(env, ref);
  }
  delete state;
}

// The value in `slot`, or null.
napi_value held(napi_env env, std::size_t slot) noexcept {
  const EnvState* state = env_state(env);
  napi_value value = nullptr;
  if (state == nullptr || (*state)[slot] == nullptr || napi_get_reference_value(env, (*state)[slot], &value) != napi_ok) {
    return nullptr;
  }
  return value;
}

// Puts `value` in `slot`, in place of what it held.
Failure keep(napi_env env, EnvState& state, std::size_t slot, napi_value value, const texts::Text& failed) {
  if (state[slot] != nullptr) napi_delete_reference(env, state[slot]);
  state[slot] = nullptr;
  return check(napi_create_reference(env, value, 1, &state[slot]), failed);
}

// The environment's table, made on first use with the shell in it, from the
// makeShell that lib/load.js puts on the global object as "quickgif.shell".
Expected<EnvState*> shell_state(napi_env env) {
  constexpr const texts::Text& kFailed = texts::kNoClasses;
  EnvState* state = env_state(env);
  if (state != nullptr && (*state)[0] != nullptr) return state;
  if (state == nullptr) {
    auto fresh = std::make_unique<EnvState>();
    QUICKGIF_NAPI(napi_set_instance_data(env, fresh.get(), &finalize_env_state, nullptr), kFailed);
    state = fresh.release();
  }
  napi_value global = nullptr, make = nullptr, shell = nullptr;
  napi_valuetype type = napi_undefined;
  QUICKGIF_NAPI(napi_get_global(env, &global), kFailed);
  QUICKGIF_NAPI(napi_get_named_property(env, global, "quickgif.shell", &make), kFailed);
  if (napi_typeof(env, make, &type) != napi_ok || type != napi_function) return StatusError(napi_function_expected, kFailed);
  QUICKGIF_NAPI(napi_call_function(env, global, make, 0, nullptr, &shell), kFailed);
  static constexpr const char* kNames[] = {
#define QUICKGIF_SHELL_NAME(id, name) #name,
      QUICKGIF_SHELL_PARTS(QUICKGIF_SHELL_NAME)
#undef QUICKGIF_SHELL_NAME
  };
  // The first part last: it tells that the shell is there, so a shell that
  // failed half-way is made again on the next try.
  for (std::size_t k = kConstructors; k-- > 0;) {
    napi_value part = nullptr;
    QUICKGIF_NAPI(napi_get_named_property(env, shell, kNames[k], &part), kFailed);
    QUICKGIF_TRY(keep(env, *state, k, part, kFailed));
  }
  return state;
}

// Objects with `lists` defined on them natively, the instance members on the
// first and the static ones on the second (napi_define_properties ignores
// napi_static): the shell reads each back and defines it behind its wrapper.
Expected<std::array<napi_value, 2>> natives_of(napi_env env, std::initializer_list<std::span<const napi_property_descriptor>> lists,
                                               std::string_view failed) {
  std::array<std::vector<napi_property_descriptor>, 2> members;
  for (const auto list : lists) {
    for (const napi_property_descriptor& member : list) members[(member.attributes & napi_static) != 0].push_back(member);
  }
  std::array<napi_value, 2> natives{};
  for (std::size_t k = 0; k < natives.size(); ++k) {
    QUICKGIF_NAPI(napi_create_object(env, &natives[k]), failed);
    QUICKGIF_NAPI(napi_define_properties(env, natives[k], members[k].size(), members[k].data()), failed);
  }
  return natives;
}

// The core's catalogue (quickgif/texts.h) and the binding's (binding_texts.h),
// for the package's JavaScript, which fails with some of their texts too: an
// entry a line, its name, kind and text split by tabs, which no text holds.
std::string catalogue_text() {
  std::string text;
  for (const texts::Text& entry : texts::kAddonCatalogue) {
    text.append(entry.name).append("\t").append(kind_name(entry.kind)).append("\t").append(entry.text).append("\n");
  }
  text.pop_back();  // no line after the last
  return text;
}

Failure define_module(napi_env env, napi_value exports) {
  QUICKGIF_LET(state, shell_state(env));
  // exports, the texts, the layouts, the functions, then each class's name,
  // members and static members.
  std::vector<napi_value> args = {exports, nullptr, nullptr};
  const std::string catalogue = catalogue_text();
  QUICKGIF_NAPI(napi_create_string_utf8(env, catalogue.data(), catalogue.size(), &args[1]), texts::kNoInternalFunctions);
  QUICKGIF_NAPI(napi_create_string_utf8(env, layout::kText.data(), layout::kText.size(), &args[2]), texts::kNoInternalFunctions);
  QUICKGIF_LET(functions, natives_of(env, {info_functions(), async_functions(), async_compose_functions(), decoder_functions(),
                                           compose_functions(), stream_functions(), options_functions()},
                                     texts::kNoInternalFunctions.text));
  args.push_back(functions[0]);
  for (const ClassDescription& description : kClasses) {
    std::string failed = texts::kNoClassPrefix.text;
    failed.append(description.name).append("` generate by struct `").append(description.name).append("`");
    napi_value name = nullptr;
    QUICKGIF_NAPI(napi_create_string_utf8(env, description.name.data(), description.name.size(), &name), failed);
    QUICKGIF_LET(members, natives_of(env, {description.members()}, failed));
    args.insert(args.end(), {name, members[0], members[1]});
  }
  QUICKGIF_LET(definer, shell_part(env, Shell::kDefineModule, texts::kNoClasses));
  QUICKGIF_LET(classes, call_function(env, definer, args, texts::kNoClasses));
  // A second initialisation replaces the constructors; an earlier one's
  // classes live on while JavaScript holds them, without new instances.
  for (std::uint32_t id = 0; id < kClassCount; ++id) {
    napi_value constructor = nullptr;
    QUICKGIF_NAPI(napi_get_element(env, classes, id, &constructor), texts::kNoClasses);
    QUICKGIF_TRY(keep(env, *state, kConstructors + id, constructor, texts::kNoClasses));
  }
  return std::nullopt;
}

// A failure that names a class, after `prefix`; built only on failure, as
// it is on the hot paths.
StatusError class_error(napi_status status, const texts::Text& prefix, ClassId id, std::string_view after = "`") {
  std::string text(prefix.text);
  text.append(kClasses[id].name).append(after);
  return StatusError(status, std::move(text), prefix.kind);
}

// A record as its instance owns it (handles.h). For a Gif, the limits the
// file was decoded under, for what is made from it later (compose); a Frame
// has none: a file can make millions of them.
struct NoLimits {};

template <class Record>
struct Wrapped {
  static constexpr HandleKind kHandleKind = std::is_same_v<Record, Gif> ? HandleKind::kGif : HandleKind::kFrame;
  Record record;
  [[no_unique_address]] std::conditional_t<std::is_same_v<Record, Gif>, DecodeLimits, NoLimits> limits{};
};

// The record that `value` wraps, when it is an instance of Record's class
// made by this module. A value handed in is tested for an object first:
// unwrapping another leaves the host's TypeError pending. A member's `this`
// is not: a getter runs on every property access.
template <class Record>
Expected<Wrapped<Record>*> wrapped_of(napi_env env, napi_value value, bool handed_in) {
  napi_valuetype type = napi_object;
  void* data = nullptr;
  Wrapped<Record>* wrapped = nullptr;
  if ((handed_in && (napi_typeof(env, value, &type) != napi_ok || type != napi_object)) ||
      napi_unwrap(env, value, &data) != napi_ok || (wrapped = registered<Wrapped<Record>>(data)) == nullptr) {
    return class_error(napi_invalid_arg, texts::kNotARecordPrefix, kClassOf<Record>, "` type from napi value");
  }
  return wrapped;
}

// Wraps `record` into `instance`, which owns it from then on.
template <class Record>
Failure wrap_record(napi_env env, napi_value instance, Wrapped<Record>&& record) {
  auto wrapped = std::make_unique<Wrapped<Record>>(std::move(record));
  if (const napi_status status = wrap_handle(env, instance, wrapped); status != napi_ok) {
    return class_error(status, texts::kNotWrappedPrefix, kClassOf<Record>);
  }
  return std::nullopt;
}

// New instances of Record's class, the k-th owning made(k): one alone with
// no `count`, else an Array of `count`, which the engine makes in its own
// loop (through Node-API each one costs a call into JavaScript for its
// constructor).
template <class Record, class Made>
Expected<napi_value> make_instances(napi_env env, std::optional<std::size_t> count, Made made) {
  constexpr ClassId id = kClassOf<Record>;
  const auto not_constructed = [] { return class_error(napi_generic_failure, texts::kNotConstructedPrefix, id); };
  const EnvState* state = env_state(env);
  if (state == nullptr || (*state)[kConstructors + id] == nullptr) {
    return class_error(napi_invalid_arg, texts::kNoConstructorPrefix, id, "` for conversion to napi value");
  }
  // The constructor, the key that it takes from the module only, the count.
  napi_value args[3] = {nullptr, nullptr, nullptr};
  if (const napi_status status = napi_get_reference_value(env, (*state)[kConstructors + id], &args[0]); status != napi_ok) {
    return class_error(status, texts::kNoConstructorReferencePrefix, id);
  }
  napi_get_reference_value(env, (*state)[std::size_t(Shell::kKey)], &args[1]);
  napi_value out = nullptr;
  if (!count) {
    if (args[1] == nullptr || napi_new_instance(env, args[0], 1, &args[1], &out) != napi_ok) return not_constructed();
    QUICKGIF_TRY(wrap_record<Record>(env, out, made(0)));
  } else {
    QUICKGIF_LET(builder, shell_part(env, Shell::kInstances, texts::kNoArray));
    if (args[1] == nullptr || napi_create_double(env, double(*count), &args[2]) != napi_ok ||
        napi_call_function(env, undefined_value(env), builder, std::size(args), args, &out) != napi_ok) {
      return not_constructed();
    }
    QUICKGIF_TRY(for_each_element(env, *count, [&](std::size_t k) -> Failure {
      napi_value instance = nullptr;
      if (napi_get_element(env, out, static_cast<std::uint32_t>(k), &instance) != napi_ok) return not_constructed();
      return wrap_record<Record>(env, instance, made(k));
    }));
  }
  report_native_memory(env);
  return out;
}

}  // namespace

template <class Record>
Expected<This<Record>> resolve_this(napi_env env, napi_callback_info info, std::size_t capacity, std::size_t required) {
  This<Record> call;
  call.argc = std::min(capacity, std::size(call.args));
  napi_value self = nullptr;
  QUICKGIF_NAPI(napi_get_cb_info(env, info, &call.argc, call.args, &self, nullptr), texts::kNoCallInfo);
  if (call.argc < required) {
    return StatusError(napi_invalid_arg,
                       std::to_string(required) + texts::kArgumentsRequired.text + std::to_string(call.argc) + ".");
  }
  QUICKGIF_LET(wrapped, wrapped_of<Record>(env, self, false));
  call.record = &wrapped->record;
  return call;
}

template Expected<This<Gif>> resolve_this(napi_env, napi_callback_info, std::size_t, std::size_t);
template Expected<This<Frame>> resolve_this(napi_env, napi_callback_info, std::size_t, std::size_t);

template <class Record>
Expected<const Record*> unwrap_instance(napi_env env, napi_value value) {
  QUICKGIF_LET(wrapped, wrapped_of<Record>(env, value, true));
  return &wrapped->record;
}

template Expected<const Gif*> unwrap_instance(napi_env, napi_value);
template Expected<const Frame*> unwrap_instance(napi_env, napi_value);

Expected<DecodeLimits> decode_limits_of(napi_env env, napi_value value) {
  QUICKGIF_LET(wrapped, wrapped_of<Gif>(env, value, true));
  return wrapped->limits;
}

Expected<napi_value> create_class_instance(napi_env env, Gif record, const DecodeLimits& limits) {
  return make_instances<Gif>(env, std::nullopt, [&](std::size_t) { return Wrapped<Gif>{std::move(record), limits}; });
}

Expected<napi_value> create_class_instance(napi_env env, Frame record) {
  return make_instances<Frame>(env, std::nullopt, [&](std::size_t) { return Wrapped<Frame>{std::move(record)}; });
}

Expected<napi_value> create_frame_instances(napi_env env, std::span<const Frame> frames) {
  return make_instances<Frame>(env, frames.size(), [frames](std::size_t k) { return Wrapped<Frame>{frames[k]}; });
}

napi_value setter_result(napi_env env) noexcept {
  napi_value undefined = nullptr;
  if (const napi_status status = napi_get_undefined(env, &undefined); status != napi_ok) {
    return throw_status_error(env, StatusError(status, texts::kNoUndefined));
  }
  return undefined;
}

Failure set_heap_room(napi_env env, napi_value heap_room) {
  QUICKGIF_LET(state, shell_state(env));
  return keep(env, *state, kHeapRoom, heap_room, texts::kNoHeapStatisticsFunction);
}

Failure set_options_reader(napi_env env, napi_value reader) {
  QUICKGIF_LET(state, shell_state(env));
  return keep(env, *state, kOptionsReader, reader, texts::kNoOptions);
}

napi_value heap_room_function(napi_env env) noexcept { return held(env, kHeapRoom); }

napi_value options_reader(napi_env env) noexcept { return held(env, kOptionsReader); }

napi_value failure_box(napi_env env) noexcept { return held(env, std::size_t(Shell::kBox)); }

Expected<napi_value> shell_part(napi_env env, Shell which, const texts::Text& failure) {
  napi_value value = held(env, std::size_t(which));
  if (value == nullptr) return StatusError(napi_generic_failure, failure);
  return value;
}

Expected<napi_value> call_function(napi_env env, napi_value fn, std::span<const napi_value> args,
                                   const texts::Text& failure) {
  napi_value result = nullptr;
  QUICKGIF_NAPI(napi_call_function(env, undefined_value(env), fn, args.size(), args.data(), &result), failure);
  return result;
}

Failure define_checked_functions(napi_env env, napi_value target, std::span<const napi_property_descriptor> functions) {
  constexpr const texts::Text& kFailed = texts::kNoFunctions;
  if (auto state = shell_state(env); !state) return std::move(state.error());
  QUICKGIF_LET(natives, natives_of(env, {functions}, kFailed.text));
  QUICKGIF_LET(definer, shell_part(env, Shell::kDefineFunctions, kFailed));
  const napi_value args[] = {target, natives[0]};
  if (auto defined = call_function(env, definer, args, kFailed); !defined) return std::move(defined.error());
  return std::nullopt;
}

napi_value init_module(napi_env env, napi_value exports) noexcept {
  // Loading, not in a loop of calls: a failure is thrown at once.
  try {
    if (Failure failed = define_module(env, exports)) throw_now(env, std::move(*failed));
  } catch (...) {
    throw_now(env, StatusError(napi_generic_failure, texts::kOutOfMemory));
  }
  return exports;
}

}  // namespace quickgif::binding
