/*
 * Turns the Authenticode options into a signer description and runs that signer on one file at a
 * time. Control passes from authenticode_from, which checks the choice, to
 * read_authenticode_secret, which fills in the password or PIN, and then to authenticode_sign; the
 * AuthenticodeSigner carries the state between them. Signing without the middle step leaves the
 * secret empty, so osslsigncode is started without -readpass. Both kinds of signer end in the same
 * run_program call and the same checks of exit code and output file.
 */
#include "tools/pack/signing/authenticode.h"

#include "common/text.h"
#include "tools/pack/signing/child_process.h"
#include "tools/pack/signing/password.h"

namespace qor::pack {

// The header's extern declaration gives this const array external linkage; without that include it
// would be private to this source file.
const char kAuthenticodeHelp[] =
    R"(Authenticode (optional; each installer is signed before its minisign signature is made):
  --authenticode-pkcs12 FILE         sign with osslsigncode and this PKCS#12 file; its password
                                     comes from PACK_CERT_PASSWORD or is asked on the terminal
  --authenticode-pkcs11-module LIB   or with a PKCS#11 token through this module, with
  --authenticode-pkcs11-cert ID        the token's certificate (a PKCS#11 URI or id) and
  --authenticode-pkcs11-key ID         its key; the PIN is taken like the password above
  --authenticode-timestamp-url URL   an RFC 3161 time-stamp server (repeatable, tried in order);
                                     without one the signing time is the release's timestamp
  --osslsigncode PROGRAM             the osslsigncode to run (default: osslsigncode on PATH)
  --authenticode-command TEMPLATE    or run another signer: the words of TEMPLATE, with {in}
                                     and {out} replaced by the unsigned and the signed file, or
                                     {file} by one file it signs in place; no shell runs it
)";

namespace {

// Matches anywhere inside a word, so "--input={in}" counts as holding {in}.
bool holds(const std::vector<std::string>& words, const std::string& placeholder) {
  for (const std::string& w : words) {
    if (w.find(placeholder) != std::string::npos) return true;
  }
  return false;
}

// Each search resumes behind the value just inserted, so a value that itself contains the
// placeholder cannot make the loop run forever. With "-i={in}" and "a.exe", the match at 3 gives
// "-i=a.exe" and the next search starts at 8.
std::string replaced(std::string word, const std::string& placeholder, const std::string& value) {
  for (size_t at = word.find(placeholder); at != std::string::npos; at = word.find(placeholder, at + value.size()))
    word.replace(at, placeholder.size(), value);
  return word;
}

// Trailing line ends are dropped so the message doesn't finish with blank lines; a signer that
// printed nothing gets no colon after its exit code.
Error signer_failed(const std::string& program, const Finished& finished) {
  std::string output = finished.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return Error::own(ErrorKind::Other, "Authenticode: " + program + " failed (exit code " +
                                          std::to_string(finished.exit_code) + ")" +
                                          (output.empty() ? std::string() : ":\n" + output));
}

// Builds the arguments only, one element per word, so paths with blanks need no quoting. The
// program's name is kept apart in signer.tool.
std::vector<std::string> osslsigncode_args(const AuthenticodeSigner& signer, const std::filesystem::path& in,
                                           const std::filesystem::path& out) {
  std::vector<std::string> args{"sign"};
  if (signer.kind == AuthenticodeSigner::Kind::Pkcs12) {
    args.insert(args.end(), {"-pkcs12", signer.pkcs12});
  } else {
    args.insert(args.end(),
                {"-pkcs11module", signer.pkcs11_module, "-pkcs11cert", signer.pkcs11_cert, "-key", signer.pkcs11_key});
  }
  // The password reaches osslsigncode through its standard input, never its arguments.
  if (!signer.secret.empty()) args.insert(args.end(), {"-readpass", "-"});
  args.insert(args.end(), {"-h", "sha256", "-n", "QOR"});
  for (const std::string& url : signer.timestamp_urls) args.insert(args.end(), {"-ts", url});
  // A fixed signing time makes the same inputs give the same signed bytes.
  if (signer.timestamp_urls.empty() && signer.signing_time)
    args.insert(args.end(), {"-time", std::to_string(*signer.signing_time)});
  args.insert(args.end(), {"-in", path_text(in), "-out", path_text(out)});
  return args;
}

}  // namespace

// A small state machine: `quote` holds the open quote character or 0, and `in_word` records that a
// word has begun even if it has no characters yet. Quoted and bare parts that touch form one word:
// a"b c"d gives "ab cd". Inside one kind of quote the other is ordinary text, and a backslash is
// ordinary everywhere.
Result<std::vector<std::string>> split_command(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Set at the quote itself, so that "" or '' yields an empty word instead of vanishing.
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      // The word may just have been moved from, which leaves its content unspecified; clearing it
      // makes it usable for the next word.
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (quote != 0) return usage(std::string("--authenticode-command: a ") + quote + " is not closed");
  // The last word has no blank after it to push it, so it is added here.
  if (in_word) words.push_back(std::move(word));
  return words;
}

Result<std::optional<AuthenticodeSigner>> authenticode_from(const Options& options, uint64_t signing_time) {
  const bool pkcs12 = options.has("authenticode-pkcs12");
  // Any one of the three options selects PKCS#11, so a partial set reaches the required() calls
  // below and is reported instead of being ignored.
  const bool pkcs11 = options.has("authenticode-pkcs11-module") || options.has("authenticode-pkcs11-cert") ||
                      options.has("authenticode-pkcs11-key");
  const bool command = options.has("authenticode-command");
  // Counts kinds, not options: module, cert and key together add 1, while a PKCS#12 file plus a
  // command adds 2 and is refused.
  if (int(pkcs12) + int(pkcs11) + int(command) > 1)
    return usage(
        "choose one Authenticode signer: --authenticode-pkcs12, --authenticode-pkcs11-* or "
        "--authenticode-command");
  const bool osslsigncode_options = options.has("osslsigncode") || options.has("authenticode-timestamp-url");
  if (!pkcs12 && !pkcs11 && !command) {
    // Options that only tune osslsigncode are refused when no signer is chosen, since otherwise
    // the release would go out unsigned without a word.
    if (osslsigncode_options)
      return usage(
          "--osslsigncode and --authenticode-timestamp-url need --authenticode-pkcs12 "
          "or --authenticode-pkcs11-module");
    return std::optional<AuthenticodeSigner>();
  }
  AuthenticodeSigner signer;
  // Stored for every kind, but used only by osslsigncode_args, and there only when no time-stamp
  // server is given.
  signer.signing_time = signing_time;
  if (command) {
    if (osslsigncode_options)
      return usage("--osslsigncode and --authenticode-timestamp-url are for osslsigncode, not --authenticode-command");
    auto words = split_command(*options.get("authenticode-command"));
    if (!words) return std::move(words).error();
    const bool in_out = holds(*words, "{in}") && holds(*words, "{out}");
    const bool in_place = holds(*words, "{file}");
    // Equal flags mean that both forms are complete or neither is: "sign {in}" gives false and
    // false and is refused. Refusing an empty list also lets authenticode_sign take the first word
    // as the program.
    if (words->empty() || in_out == in_place)
      return usage("--authenticode-command names either {in} and {out}, or {file}");
    signer.kind = AuthenticodeSigner::Kind::Command;
    signer.command = std::move(*words);
    return std::optional<AuthenticodeSigner>(std::move(signer));
  }
  if (pkcs12) {
    signer.kind = AuthenticodeSigner::Kind::Pkcs12;
    signer.pkcs12 = *options.get("authenticode-pkcs12");
  } else {
    auto module = options.required("authenticode-pkcs11-module");
    auto cert = options.required("authenticode-pkcs11-cert");
    auto key = options.required("authenticode-pkcs11-key");
    if (const Error* e = first_error(module, cert, key)) return *e;
    signer.kind = AuthenticodeSigner::Kind::Pkcs11;
    signer.pkcs11_module = *module;
    signer.pkcs11_cert = *cert;
    signer.pkcs11_key = *key;
  }
  signer.tool = options.get("osslsigncode").value_or("osslsigncode");
  for (const std::string& url : options.all("authenticode-timestamp-url")) {
    if (!url.starts_with("https://") && !url.starts_with("http://"))
      return usage("--authenticode-timestamp-url must be an http:// or https:// address, not " + url);
    signer.timestamp_urls.push_back(url);
  }
  return std::optional<AuthenticodeSigner>(std::move(signer));
}

Status read_authenticode_secret(AuthenticodeSigner& signer) {
  if (signer.kind == AuthenticodeSigner::Kind::Command) return success();
  std::string what = signer.kind == AuthenticodeSigner::Kind::Pkcs12 ? signer.pkcs12 + " needs its password"
                                                                     : "the PKCS#11 token needs its PIN";
  std::string prompt = signer.kind == AuthenticodeSigner::Kind::Pkcs12 ? "Password for " + signer.pkcs12 + ": "
                                                                       : "PIN of the PKCS#11 token: ";
  auto secret = read_secret(kCertPasswordVariable, prompt, what);
  if (!secret) return std::move(secret).error();
  signer.secret = std::move(*secret);
  return success();
}

// The two paths must differ, because the first step deletes whatever is at signed_file.
Status authenticode_sign(const AuthenticodeSigner& signer, const std::filesystem::path& unsigned_file,
                         const std::filesystem::path& signed_file) {
  std::error_code ec;
  // A file left from an earlier run would make the check at the end pass for a signer that wrote
  // nothing, and would make copy_file fail, as it does not overwrite by default.
  std::filesystem::remove(signed_file, ec);
  std::string program;
  std::vector<std::string> args;
  std::string input;
  if (signer.kind == AuthenticodeSigner::Kind::Command) {
    const bool in_place = holds(signer.command, "{file}");
    if (in_place) {
      std::filesystem::copy_file(unsigned_file, signed_file, ec);
      if (ec) return Error::own(ErrorKind::Other, "cannot copy " + path_text(unsigned_file) + ": " + ec.message());
    }
    std::vector<std::string> words;
    // Works on a copy of each word, so the template stays intact for the next installer. Paths are
    // put in after the split, so a path with blanks remains one argument.
    for (std::string w : signer.command) {
      w = replaced(std::move(w), "{in}", path_text(unsigned_file));
      w = replaced(std::move(w), "{out}", path_text(signed_file));
      // {file} stands for the copy made above, which is how an in-place signer leaves
      // unsigned_file untouched.
      w = replaced(std::move(w), "{file}", path_text(signed_file));
      words.push_back(std::move(w));
    }
    program = words.front();
    args.assign(words.begin() + 1, words.end());
  } else {
    program = signer.tool;
    args = osslsigncode_args(signer, unsigned_file, signed_file);
    // Only osslsigncode is given the secret; for a command signer the input stays empty.
    input = signer.secret;
  }
  auto finished = run_program(program, args, input);
  if (!finished) return Error::own(ErrorKind::Other, "Authenticode: " + finished.error().text);
  if (finished->exit_code != 0) {
    // A failed signer may leave a partial file, which must not be taken for a signed installer.
    std::filesystem::remove(signed_file, ec);
    return signer_failed(program, *finished);
  }
  if (!std::filesystem::is_regular_file(signed_file, ec))
    return Error::own(ErrorKind::Other, "Authenticode: " + program + " wrote no " + path_text(signed_file));
  return success();
}

}  // namespace qor::pack
