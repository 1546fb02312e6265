#include "ui/page_commands.h"

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <exception>
#include <functional>
#include <future>
#include <vector>

#include "common/file.h"
#include "common/log.h"
#include "common/path.h"
#include "common/text.h"
#include "install/install_copy.h"
#include "install/settings_file.h"
#include "system/windows/installed_product.h"
#include "system/windows/known_folder.h"
#include "system/windows/registry_entries.h"
#include "system/windows/running_product.h"
#include "system/windows/shortcuts.h"
#include "system/windows/spawn_process.h"
#include "ui/folder_rules.h"
#include "ui/newer_setup_wait.h"
#include "ui/setup_record.h"

namespace qor {
namespace {

constexpr char kWindowClosing[] = "Окно установщика закрывается.";
// A settings file larger than this is not the product's; its hot key is then the default.
constexpr size_t kSettingsLimit = 1 << 20;

std::string what_of(const std::exception& e) { return *e.what() ? e.what() : "no message"; }

// Sets `busy`; fails when it was set, or when the window is already closing (checked after
// setting, so that the window's close and a new operation cannot both go ahead).
std::optional<CommandAnswer> take_busy(Setup& setup) {
  if (setup.busy.exchange(true)) return CommandAnswer::failure("уже идёт");
  if (setup.closing) {
    setup.busy = false;
    return CommandAnswer::failure(kWindowClosing);
  }
  return std::nullopt;
}

// Through the file layer, not a file stream: a stream would bring libstdc++'s whole locale
// machinery into setup.exe for this one read.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) return std::nullopt;
  std::string text(kSettingsLimit + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    Result<size_t> n = file->read_some(text.data() + got, text.size() - got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  if (got > kSettingsLimit) return std::nullopt;
  text.resize(got);
  return text;
}

std::string product_hotkey() {
  const std::optional<std::filesystem::path> settings = settings_path();
  return hotkey_from_settings(settings ? read_small_file(*settings) : std::nullopt);
}

bool desktop_shortcut_present(const std::filesystem::path& dir) {
  const std::optional<std::filesystem::path> desktop = known_folder(FOLDERID_Desktop);
  if (!desktop) return false;
  const std::optional<std::filesystem::path> target = shortcut_target(*desktop / kShortcutName);
  return target && same_place(*target, product_exe(dir));
}

// The kept-files answer, computed by the first call that needs it.
KeptAnswer kept_files_answer(Setup& setup) {
  const Index& own = setup.payload->index;
  if (!own.lean) return KeptAnswer::Undecided;
  KeptAnswer known = setup.kept_answer.get();
  if (known != KeptAnswer::Undecided) return known;
  known = fits_lean_update(setup.dir, own) ? KeptAnswer::Yes : KeptAnswer::No;
  setup.kept_answer.replace(known);
  return known;
}

SetupRecord setup_record(Setup& setup) {
  const Index& own = setup.payload->index;
  SetupRecord record;
  record.mode = setup.mode;
  record.version = own.version;
  record.relation = relation_of(setup.mode, own, setup.installed.has_value(), setup.installed_version);
  record.installed_version = setup.installed ? setup.installed_version : std::nullopt;
  record.dir = path_text(setup.dir);
  record.dir_fixed = setup.mode == Mode::Uninstall || setup.installed.has_value();
  record.bytes = index_bytes(own);
  record.groups = record_groups(own, kept_files_answer(setup));
  if (setup.mode == Mode::Install && !setup.installed) {
    record.autostart = true;  // a fresh install: the page's switches start on
    record.desktop = true;
  } else {
    record.autostart = autostart_state();
    record.desktop = desktop_shortcut_present(setup.dir);
  }
  record.running = !find_product_processes(product_exe(setup.dir)).empty();
  record.hotkey = product_hotkey();
  record.passive = setup.args.passive;
  record.round = setup.round;
  record.operation = setup.operation.get();
  return record;
}

namespace {

// The record of an operation that has just taken `busy`; busy keeps two from overlapping.
void begin_operation(Setup& setup, const char* kind) {
  setup.operation.update([kind](std::optional<OperationRecord>& operation) {
    const uint32_t id = operation ? operation->id + 1 : 1;
    operation = OperationRecord{id, kind, std::nullopt, std::nullopt};
  });
}

// Progress goes to the page as events and into the record, for a page loaded meanwhile.
ProgressReceiver recorded_progress(CommandContext& c) {
  Setup* setup = &c.setup;
  ProgressReceiver send = c.progress;
  return [setup, send](std::string_view step, uint64_t done, uint64_t total) {
    setup->operation.update([&](std::optional<OperationRecord>& operation) {
      if (operation && !operation->answer) operation->progress = ProgressReport{std::string(step), done, total};
    });
    if (send) send(step, done, total);
  };
}

// Stores the answer while `busy` is still set, so that no next operation can take the record.
JsonValue end_operation(Setup& setup, const CommandAnswer& answer) {
  JsonValue data;
  setup.operation.update([&](std::optional<OperationRecord>& operation) {
    if (!operation) return;
    operation->answer = answer;
    data = operation_json(*operation);
  });
  return data;
}

// Every page hears of the end, also one loaded again after its own page asked (once busy is
// clear, so that a page retrying at once is not refused).
void announce_end(CommandContext& c, const JsonValue& data) {
  if (c.announce && !data.is_null()) c.announce(kOperationEvent, compact_json(data));
}

}  // namespace

void check_for_newer_setup(CommandContext& c) {
  Setup& setup = c.setup;
  const Index& own = setup.payload->index;
  if (!own.web || setup.args.updated || setup.newer_setup_once.exchange(true)) return;
  const Web web = *own.web;
  const std::string version = own.version;
  const std::filesystem::path folder = c.newer_folder;
  std::optional<NewerSetup> newer = await_newer_setup(
      [web, version, folder] { return check_newer_setup(web, version, folder); }, kNewerSetupWait, setup.closing);
  if (!newer) return;
  // The one held before, if any, closes its file as it goes.
  static_cast<void>(setup.pending_newer_setup.replace(std::move(newer)));
  c.window.request_exit();
}

CommandAnswer info(CommandContext& c) {
  try {
    check_for_newer_setup(c);
    return CommandAnswer::success(setup_record_json(setup_record(c.setup)));
  } catch (const std::exception& e) {
    return CommandAnswer::failure("Установщик не прочёл, что установлено: " + what_of(e));
  }
}

CommandAnswer run_install(CommandContext& c, const InstallOptions& options, KeptAnswer kept) {
  Setup& setup = c.setup;
  const ProgressReceiver progress = recorded_progress(c);
  try {
    // A close may stop the download; from the transaction on, it waits for the end.
    if (!setup.close_gate.enter_download(setup.closing)) return CommandAnswer::failure(kWindowClosing);
    // What the page found may have changed once an earlier cut install is settled: look again.
    if (setup.payload->is_lean() && settle_earlier_install(options.folder)) kept = KeptAnswer::Undecided;
    Outcome<std::optional<FetchedInstaller>> fetched =
        fetch_full_installer(setup.payload->index, options.folder, kept, c.web_folder, progress,
                             system_network(setup.close_gate.download_stop()));
    if (!setup.close_gate.leave_download(setup.closing)) return CommandAnswer::failure(kWindowClosing);
    if (!fetched) return CommandAnswer::failure(fetched.message());
    // A fetched installer's read handle stays open until the install has finished with it.
    const Payload& source = fetched.value() ? fetched.value()->payload : *setup.payload;
    InstallResult installed = install_copy(source, options, progress);
    if (!installed.ok()) return CommandAnswer::failure(installed.message);
    JsonValue value = JsonValue::object();
    value["launched"] = installed.outcome->launched;
    value["version"] = installed.outcome->version;
    return CommandAnswer::success(std::move(value));
  } catch (const std::exception& e) {
    write_log("the install panicked: " + what_of(e));
    return CommandAnswer::failure("Установка прервалась: " + what_of(e));
  }
}

CommandAnswer install(CommandContext& c, const std::string& dir, bool autostart, bool desktop) {
  Setup& setup = c.setup;
  if (setup.mode == Mode::Uninstall) return CommandAnswer::failure("это программа удаления");
  if (std::optional<CommandAnswer> refused = take_busy(setup)) return *refused;
  // An installed copy decides the folder; the page's dir is then ignored.
  // A typed folder is resolved once as Windows reads it ("C:\\Игры\\QOR." is "C:\\Игры\\QOR"), before
  // it is checked and before any path is built from it.
  const std::string folder_text =
      setup.installed ? path_text(*setup.installed)
                      : utf16_to_utf8(win32_full_path(std::u16string_view(utf8_to_utf16(trim_white_space(dir)))));
  if (!is_full_folder_path(folder_text)) {
    setup.busy = false;
    return CommandAnswer::failure(not_a_full_path_message(folder_text));
  }
  InstallOptions options;
  options.folder = setup.installed ? *setup.installed : path_from_text(folder_text);
  options.restart_with = std::vector<std::u16string>{};  // start the product at the end, without arguments
  options.programs_shortcut = ShortcutChoice::Make;
  options.desktop_shortcut = desktop ? ShortcutChoice::Make : ShortcutChoice::Remove;
  options.autostart = autostart ? AutostartChoice::On : AutostartChoice::Off;
  const KeptAnswer kept =
      same_components(folder_text, path_text(setup.dir)) ? setup.kept_answer.get() : KeptAnswer::Undecided;

  begin_operation(setup, "install");
  CommandAnswer answer = run_install(c, options, kept);
  // All before the page hears of it: the folder, the outcome, the record, then busy. A download
  // that a close stopped changed nothing: the window's exit code stays "nothing finished".
  if (answer.ok) static_cast<void>(setup.last_install_folder.replace(options.folder));
  if (!setup.close_gate.download_stopped()) setup.outcome = answer.ok ? 0 : 2;
  const JsonValue ended = end_operation(setup, answer);
  setup.busy = false;
  announce_end(c, ended);
  return answer;
}

CommandAnswer uninstall(CommandContext& c, bool remove_data) {
  Setup& setup = c.setup;
  if (setup.mode == Mode::Install) return CommandAnswer::failure("это установщик");
  if (std::optional<CommandAnswer> refused = take_busy(setup)) return *refused;
  begin_operation(setup, "uninstall");
  CommandAnswer answer;
  try {
    UninstallResult result = uninstall_copy(setup.dir, setup.payload->index, remove_data, recorded_progress(c));
    if (result.ok()) {
      static_cast<void>(setup.uninstall_leftovers.replace(std::move(result.outcome)));
      answer = CommandAnswer::success();
    } else {
      answer = CommandAnswer::failure(result.message);
    }
  } catch (const std::exception& e) {
    write_log("the uninstall panicked: " + what_of(e));
    answer = CommandAnswer::failure("Удаление прервалось: " + what_of(e));
  }
  setup.outcome = answer.ok ? 0 : 2;
  const JsonValue ended = end_operation(setup, answer);
  setup.busy = false;
  announce_end(c, ended);
  return answer;
}

CommandAnswer choose_dir(CommandContext& c, const std::string& dir) {
  const std::optional<std::filesystem::path> picked = c.window.pick_folder(path_from_text(dir));
  if (!picked) return CommandAnswer::success();
  return CommandAnswer::success(with_product_folder(path_text(*picked)));
}

CommandAnswer show_overlay(CommandContext& c) {
  const std::filesystem::path folder = c.setup.last_install_folder.get().value_or(c.setup.dir);
  if (Status started = launch_product(product_exe(folder), {}); !started) {
    return CommandAnswer::failure("QOR не запустился: " + started.error().text);
  }
  return CommandAnswer::success();
}

CommandAnswer open_log() {
  if (const std::optional<std::filesystem::path> log = log_path()) {
    // Nothing is waited for and a failure changes nothing for the page.
    static_cast<void>(
        spawn_process(explorer_path(), std::vector<std::string>{path_text(log->parent_path())}, std::nullopt));
  }
  return CommandAnswer::success();
}

Invocation bad_call(std::string text) { return Invocation{400, CommandAnswer::failure(std::move(text))}; }

// Runs work on the pool and waits; a task the pool dropped (the window is going) is refused.
Invocation run_on_pool(TaskPool& pool, std::function<CommandAnswer()> work) {
  std::future<CommandAnswer> done = pool.submit(std::move(work));
  try {
    return Invocation{200, done.get()};
  } catch (const std::future_error&) {
    return Invocation{200, CommandAnswer::failure(kWindowClosing)};
  } catch (const std::exception& e) {
    return Invocation{200, CommandAnswer::failure("Команда не выполнилась: " + what_of(e))};
  }
}

}  // namespace

Invocation invoke_command(CommandContext& context, TaskPool& pool, std::string_view command, std::string_view body) {
  CommandArguments args(command, body);
  CommandContext* c = &context;
  if (command == "info") {
    if (args.fault()) return bad_call(*args.fault());
    return run_on_pool(pool, [c] { return info(*c); });
  }
  if (command == "install") {
    std::optional<std::string> dir = args.text("dir");
    std::optional<bool> autostart = args.flag("autostart");
    std::optional<bool> desktop = args.flag("desktop");
    if (args.fault()) return bad_call(*args.fault());
    return run_on_pool(pool, [c, dir = *dir, a = *autostart, d = *desktop] { return install(*c, dir, a, d); });
  }
  if (command == "uninstall") {
    std::optional<bool> remove_data = args.flag("removeData");
    if (args.fault()) return bad_call(*args.fault());
    return run_on_pool(pool, [c, r = *remove_data] { return uninstall(*c, r); });
  }
  if (command == "choose_dir") {
    std::optional<std::string> dir = args.text("dir");
    if (args.fault()) return bad_call(*args.fault());
    return run_on_pool(pool, [c, dir = *dir] { return choose_dir(*c, dir); });
  }
  if (command == "show_overlay") {
    if (args.fault()) return bad_call(*args.fault());
    return run_on_pool(pool, [c] { return show_overlay(*c); });
  }
  if (command == "open_log") {
    if (args.fault()) return bad_call(*args.fault());
    return run_on_pool(pool, [] { return open_log(); });
  }
  return bad_call("нет такой команды: " + valid_utf8(command));
}

}  // namespace qor
