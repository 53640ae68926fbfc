#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "registry.h"
#include "messages.h"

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
// made from, and whether the module itself is constructing one right now.
struct EnvState {
  std::array<napi_ref, kClassCount> constructors{};
  napi_ref index_array_builder = nullptr;
  bool constructing = false;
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
  if (state->index_array_builder != nullptr) napi_delete_reference(env, state->index_array_builder);
  delete state;
}

napi_value refuse_construction(napi_env env, napi_callback_info) {
  const EnvState* state = env_state(env);
  if (state == nullptr || !state->constructing) {
    napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  }
  return nullptr;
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

// The records that this thread's instances wrap, and the class of each.
// napi_unwrap gives back whatever pointer any addon wrapped into an object, so
// a pointer is read as a record only when it is found here; and a member of
// one class reached with an instance of the other must not touch it. (Type
// tags would tell the same, at the cost of two more properties on every
// instance: a fifth of what making one costs.) An environment, its instances
// and its finalizers all live on one thread.
std::unordered_map<const void*, ClassId>& live_records() noexcept {
  static thread_local std::unordered_map<const void*, ClassId> records;
  return records;
}

template <class Record>
bool is_record_of(const void* data) noexcept {
  const auto& records = live_records();
  const auto found = records.find(data);
  return found != records.end() && found->second == ClassOf<Record>::id;
}

// Built only on failure: members run on every property access.
template <class Record>
std::string unwrap_message() {
  return named("Failed to unwrap exclusive reference of `", kClasses[ClassOf<Record>::id].name, "` type from napi value");
}

// A record as its instance owns it. No wrap reference is asked for: Node
// deletes the one it makes itself once the finalizer has run.
template <class Record>
struct Wrapped {
  Record record;
};

// Runs inside the garbage collection that found the instance unreachable
// (entry.cc), so it calls no Node-API function at all: some Node versions
// that run finalizers there abort on any call that touches the engine, even
// the deletion of a reference. The memory it frees is reported to the engine
// by the next call that reports (report_native_memory).
template <class Record>
void finalize_record(napi_env, void* data, void*) noexcept {
  auto* wrapped = static_cast<Wrapped<Record>*>(data);
  live_records().erase(wrapped);
  delete wrapped;
}

template <class Record>
Expected<napi_value> make_instance(napi_env env, Record record) {
  const std::string_view name = kClasses[ClassOf<Record>::id].name;
  EnvState* state = env_state(env);
  if (state == nullptr || state->constructors[ClassOf<Record>::id] == nullptr) {
    return StatusError(napi_invalid_arg, named("Failed to get constructor of class `", name, "` for conversion to napi value"));
  }
  auto wrapped = std::make_unique<Wrapped<Record>>(Wrapped<Record>{std::move(record)});

  // The texts are built only on failure: a Frame is made for every frame read.
  napi_value constructor = nullptr;
  if (const napi_status status = napi_get_reference_value(env, state->constructors[ClassOf<Record>::id], &constructor);
      status != napi_ok) {
    return StatusError(status, named("Failed to get constructor reference of class `", name));
  }

  napi_value instance = nullptr;
  state->constructing = true;
  const napi_status constructed = napi_new_instance(env, constructor, 0, nullptr, &instance);
  state->constructing = false;
  if (constructed != napi_ok) return StatusError(constructed, named("Failed to construct class `", name));

  // Registered before it is wrapped (registering may run out of memory); once
  // wrapped, the instance owns the record.
  auto& records = live_records();
  records.emplace(wrapped.get(), ClassOf<Record>::id);
  if (const napi_status status =
          napi_wrap(env, instance, wrapped.get(), &finalize_record<Record>, nullptr, nullptr);
      status != napi_ok) {
    records.erase(wrapped.get());
    return StatusError(status, named("Failed to wrap native object of class `", name));
  }
  wrapped.release();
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
                          messages::kNoCallInfo)) {
    return std::move(*failed);
  }
  if (call.argc < required) {
    return StatusError(napi_invalid_arg,
                       std::to_string(required) + " arguments required by received " + std::to_string(call.argc) + ".");
  }
  void* data = nullptr;
  if (const napi_status status = napi_unwrap(env, self, &data); status != napi_ok) {
    return StatusError(status, unwrap_message<Record>());
  }
  if (!is_record_of<Record>(data)) return StatusError(napi_invalid_arg, unwrap_message<Record>());
  call.record = &static_cast<Wrapped<Record>*>(data)->record;
  return call;
}

template <class Record>
Expected<const Record*> unwrap_instance(napi_env env, napi_value value) {
  // Only an object can be wrapped; unwrapping another value would leave the
  // host's TypeError pending in place of this error.
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_object) {
    return StatusError(napi_invalid_arg, unwrap_message<Record>());
  }
  void* data = nullptr;
  if (napi_unwrap(env, value, &data) != napi_ok || !is_record_of<Record>(data)) {
    return StatusError(napi_invalid_arg, unwrap_message<Record>());
  }
  return &static_cast<const Wrapped<Record>*>(data)->record;
}

template Expected<const Frame*> unwrap_instance(napi_env, napi_value);
template Expected<const Gif*> unwrap_instance(napi_env, napi_value);

// Element by element through Node-API, a long Array costs about 100 ns an
// element; the engine's own loop, a few. The function is compiled once per
// environment, and reaches nothing but its arguments: `out[i] = ...` is the
// same assignment that napi_set_element makes, and setting the length first
// lets the engine size the elements once.
constexpr std::string_view kIndexArraySource =
    "(function (bytes, length) {\n"
    "  const out = [];\n"
    "  out.length = length;\n"
    "  for (let i = 0; i < length; i += 1) out[i] = bytes[i];\n"
    "  return out;\n"
    "})";

Expected<napi_value> index_array_builder(napi_env env) {
  EnvState* state = env_state(env);
  if (state == nullptr) return StatusError(napi_generic_failure, messages::kNoArray);
  napi_value builder = nullptr;
  if (state->index_array_builder != nullptr &&
      napi_get_reference_value(env, state->index_array_builder, &builder) == napi_ok && builder != nullptr) {
    return builder;
  }
  napi_value source = nullptr;
  if (auto failed = check(napi_create_string_utf8(env, kIndexArraySource.data(), kIndexArraySource.size(), &source),
                          messages::kNoArray)) {
    return std::move(*failed);
  }
  if (auto failed = check(napi_run_script(env, source, &builder), messages::kNoArray)) {
    return std::move(*failed);
  }
  if (state->index_array_builder != nullptr) napi_delete_reference(env, state->index_array_builder);
  state->index_array_builder = nullptr;
  napi_create_reference(env, builder, 1, &state->index_array_builder);
  return builder;
}

void report_native_memory(napi_env env) noexcept {
  // The blocks of this thread's records, less what the engine was last told;
  // an environment runs on one thread, and so does every finalizer of its.
  static thread_local std::int64_t reported = 0;
  const std::int64_t change = Bytes::live_bytes() - reported;
  // Small changes wait until they add up: the engine plans collections in
  // megabytes.
  constexpr std::int64_t kWorthReporting = 64 * 1024;
  if (change < kWorthReporting && change > -kWorthReporting) return;
  // Counted before the call: the engine may collect inside it.
  reported += change;
  std::int64_t ignored = 0;
  napi_adjust_external_memory(env, change, &ignored);
}

napi_value setter_result(napi_env env) noexcept {
  napi_value undefined = nullptr;
  if (const napi_status status = napi_get_undefined(env, &undefined); status != napi_ok) {
    return throw_status_error(env, StatusError(status, "Failed to create napi undefined value"));
  }
  return undefined;
}

template Expected<This<Gif>> resolve_this(napi_env, napi_callback_info, std::size_t, std::size_t);
template Expected<This<Frame>> resolve_this(napi_env, napi_callback_info, std::size_t, std::size_t);

Expected<napi_value> create_class_instance(napi_env env, Gif record) { return make_instance(env, std::move(record)); }
Expected<napi_value> create_class_instance(napi_env env, Frame record) { return make_instance(env, std::move(record)); }

namespace {

std::optional<StatusError> define_internal_functions(napi_env env, napi_value exports) {
  constexpr const char* kFailed = "Failed to register the functions of quickgif/info and quickgif/promises";
  napi_value internal = nullptr;
  if (auto failed = check(napi_create_object(env, &internal), kFailed)) return failed;
  for (const auto functions : {info_functions(), async_functions()}) {
    if (functions.empty()) continue;
    if (auto failed = check(napi_define_properties(env, internal, functions.size(), functions.data()), kFailed)) {
      return failed;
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

}  // namespace

namespace {

// Defines one class and sets it on `exports`; `constructor` gets a reference
// to it, or stays null when it could not be defined.
Failure define_class(napi_env env, napi_value exports, const ClassDescription& description, napi_ref& constructor) {
  const auto members = description.members();
  std::string failed = "Failed to register class `";
  failed.append(description.name).append("` generate by struct `").append(description.name).append("`");
  napi_value value = nullptr;
  if (const napi_status defined = napi_define_class(env, description.name.data(), description.name.size(),
                                                    &guarded<refuse_construction>, nullptr, members.size(),
                                                    members.data(), &value);
      defined != napi_ok) {
    return StatusError(defined, failed);
  }
  napi_create_reference(env, value, 1, &constructor);
  const std::string key(description.name);
  if (const napi_status set = napi_set_named_property(env, exports, key.c_str(), value); set != napi_ok) {
    return StatusError(set, failed);
  }
  return std::nullopt;
}

}  // namespace

napi_value init_module(napi_env env, napi_value exports) noexcept {
  try {
    // A second initialisation in the same environment replaces the table.
    EnvState* state = env_state(env);
    if (state == nullptr) {
      auto fresh = std::make_unique<EnvState>();
      if (napi_set_instance_data(env, fresh.get(), &finalize_env_state, nullptr) == napi_ok) state = fresh.release();
    }
    // Every class is tried, so that one failure does not hide the others'.
    std::array<napi_ref, kClassCount> constructors{};
    for (std::size_t id = 0; id < kClassCount; ++id) {
      if (auto failed = define_class(env, exports, kClasses[id], constructors[id])) {
        throw_status_error(env, std::move(*failed));
      }
    }
    if (auto failed = define_internal_functions(env, exports)) throw_status_error(env, std::move(*failed));
    if (state != nullptr) {
      // Classes of an earlier initialisation stay alive as long as JavaScript
      // holds them; the module no longer makes instances of them.
      release_constructors(env, state->constructors);
      state->constructors = constructors;
    } else {
      release_constructors(env, constructors);
    }
  } catch (...) {
    throw_status_error(env, StatusError(napi_generic_failure, messages::kOutOfMemory));
  }
  return exports;
}

}  // namespace quickgif::binding
