/*
 * Takes a view's call from the shell, finds its command by name, runs the body in the command's
 * mode and sends the result back through the call's reply. Module entries are first wrapped by
 * module_command, which puts the argument checks in front of the module's own function. Errors and
 * exceptions from a body both end as an error text, so the view is answered either way. The table
 * must be complete before calls arrive, since running work keeps pointers into it.
 */
#include "app/dispatcher.hpp"

#include "app/log.hpp"
#include "base/common/json_read.hpp"
#include "base/runtime/runtime.hpp"
#include "desktop/shell/shell.hpp"

#include <mutex>

namespace velmora::app {

// A replaced command keeps its position, so the order of names() stays that of first registration.
void CommandTable::add(Command c) {
  for (auto& existing : commands_) {
    if (existing.name == c.name) {
      existing = std::move(c);  // a later module's body replaces a stand-in
      return;
    }
  }
  commands_.push_back(std::move(c));
}

// The pointer goes into the vector, and a later add may move or overwrite the entry behind it.
const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

namespace {

void answer(shell::Reply& reply, std::expected<Answer, std::string> result) {
  if (!result) {
    reply.err_text(result.error());
    return;
  }
  if (result->bytes) {
    reply.ok_bytes(*result->bytes);
    return;
  }
  // A trial run: the text itself is not used, but a value that cannot be written throws here,
  // before ok() is called.
  std::string text;
  try {
    text = result->value.dump();
  } catch (const std::exception& e) {
    // A value that cannot be written (invalid UTF-8) is answered as a failure.
    reply.err_text(e.what());
    return;
  }
  reply.ok(result->value);
}

// An exception must not leave a worker thread, where the view would get no answer. One with the
// text "bad" becomes the error "task panicked: bad".
std::expected<Answer, std::string> run_body(const Command& cmd, CallContext& ctx, const json& args) {
  try {
    return cmd.body(ctx, args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("task panicked: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("task panicked"));
  }
}

}  // namespace

bool invoke_handler(shell::Shell& app, shell::Invocation&& inv, const CommandTable& table) {
  const Command* cmd = table.find(inv.command);
  if (!cmd) return false;
  // What the pages ask and when (SPDLOG_LEVEL=debug): the order of a start.
  log()->debug("command {} from {}", inv.command, inv.window_label);
  // The context owns copies of the call's strings, so it can move to another thread after inv is
  // gone; only the shell is a reference, which the hold below covers.
  CallContext ctx{app, inv.command, inv.window_label, inv.bytes_payload, inv.duplicate_key};
  // Bodies get an empty object when the call carried raw bytes or null, so they can look up keys
  // without a check of their own.
  json args = inv.bytes_payload ? json::object() : (inv.args.is_null() ? json::object() : inv.args);
  auto reply = inv.reply;
  switch (cmd->mode) {
    case Mode::Now: answer(*reply, run_body(*cmd, ctx, args)); break;
    case Mode::Task:
    case Mode::Pool: {
      // The body runs on another thread against the shell: it holds the shell
      // until it has answered.
      auto hold = app.hold();
      // Without a hold the body must not run. The call is still answered, and the handler returns
      // true because the name was known.
      if (!hold) {
        reply->err_text("the application is closing");
        break;
      }
      // cmd is captured as a bare pointer, so a table passed in by the caller must outlive the
      // posted work.
      auto run = [cmd, ctx, args = std::move(args), reply, hold = std::move(*hold)]() mutable {
        answer(*reply, run_body(*cmd, ctx, args));
      };
      if (cmd->mode == Mode::Task) runtime::post(std::move(run));
      else runtime::post([run = std::move(run)]() mutable { runtime::post_blocking(std::move(run)); });
      break;
    }
  }
  return true;
}

namespace {

// A raw-bytes call carries no keys: the error for a required argument.
std::string bytes_payload_error(const CallContext& c, std::string_view key) {
  return jr::invalid_args(
      key, c.command,
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", c.command, key));
}

}  // namespace

Command module_command(CommandEntry e) {
  // Name and mode are read before the closure takes e over by move.
  const std::string name = e.name;
  // blocking wins when both flags are set; with neither, the body runs on the main thread and must
  // be quick.
  const Mode mode = e.blocking ? Mode::Pool : e.waits_for_main ? Mode::Task : Mode::Now;
  return {name, mode, [e = std::move(e)](CallContext& c, const json& a) -> std::expected<Answer, std::string> {
            // The arguments are an empty object by now, so this check has to come before the
            // module's function to name the real cause.
            if (c.bytes_payload && e.bytes_refused_arg)
              return std::unexpected(bytes_payload_error(c, e.bytes_refused_arg));
            if (auto refused = duplicate_key_error(e, c.duplicate_key)) return std::unexpected(std::move(*refused));
            if (e.run_bytes) {
              auto bytes = e.run_bytes(c.app, a);
              if (!bytes) return std::unexpected(std::move(bytes.error()));
              return Answer::binary(std::move(*bytes));
            }
            auto r = e.run(c.app, a);
            if (!r) return std::unexpected(std::move(r.error()));
            return Answer(std::move(*r));
          }};
}

// A raw-bytes call fails here because the argument is required; opt_text_arg treats the same call
// as one without the argument.
std::expected<std::string, std::string> text_arg(const CallContext& c, const json& args, std::string_view key,
                                                 jr::TextCap cap) {
  if (c.bytes_payload) return std::unexpected(bytes_payload_error(c, key));
  return jr::text_arg(args, key, c.command, cap);
}

std::expected<std::optional<std::string>, std::string> opt_text_arg(const CallContext& c, const json& args,
                                                                    std::string_view key, jr::TextCap cap) {
  if (c.bytes_payload) return std::optional<std::string>();
  return jr::opt_text_arg(args, key, c.command, cap);
}

}  // namespace velmora::app
