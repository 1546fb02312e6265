/*
 * Prints what a file's payload holds and whether the file is signed. read_payload supplies the
 * payload, then the file is opened again for the signature, and print writes both to stdout.
 * Printing starts only after both reads succeeded, so a failure gives an error and no partial
 * report. The small text helpers build pieces that print puts into its lines.
 */
#include <cstdio>

#include "common/text.h"
#include "payload/payload.h"
#include "payload/unpack.h"
#include "tools/pack/commands/commands.h"
#include "tools/pack/commands/common_options.h"
#include "tools/pack/signing/signer.h"

namespace qor::pack {

namespace {
constexpr char kHelp[] = R"(pack inspect: what a payload is and holds, read by the setup's own reader, and
whether the installer is signed (Authenticode) and by whom: the subject of the signing
certificate, as found in the signature; whether Windows trusts it is not checked here.

  pack inspect FILE
)";

// The kinds of payload the setup knows, told apart as the format's table does.
std::string kind_of(const Payload& p) {
  // The order of the tests decides: lean comes before web, and the data length is looked at only
  // for payloads that are not lean.
  if (p.is_lean()) return p.patches().empty() ? "lean update" : "lean update with patches";
  if (p.index.web) return p.data_length == 0 ? "web setup" : "web setup that also carries data (unusual)";
  return p.data_length == 0 ? "uninstaller copy (no data)" : "full installer";
}

std::string mirrors_text(const std::vector<std::string>& mirrors) {
  std::string out;
  // Each mirror brings its own line break in front, so the result can follow directly on the
  // printed line, and an empty list adds nothing.
  for (const std::string& m : mirrors) out += "\n    mirror " + m;
  return out;
}

std::string signature_text(const std::optional<Signature>& signature) {
  if (!signature) return "no";
  // A signature whose signer could not be read still counts as signed; subject then holds the text
  // shown in brackets.
  if (!signature->subject_read) return "yes, but its signer cannot be read (" + signature->subject + ")";
  return "yes, by " + signature->subject;
}

void print(const Payload& p, const std::optional<Signature>& signature) {
  // uint64_t is not the same type on every platform, while %llu needs unsigned long long, so
  // numbers pass through this cast.
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("kind: %s\n", kind_of(p).c_str());
  std::printf("signed: %s\n", signature_text(signature).c_str());
  std::printf("version: %s\n", p.index.version.c_str());
  std::printf("product: %s\n", p.index.product ? p.index.product->c_str() : "(none)");
  std::printf("image: %llu bytes; index: %llu bytes; data: %llu bytes\n", u(p.index_offset), u(p.index_bytes.size()),
              u(p.data_length));
  if (p.index.web) {
    std::printf("web: latest %s, full installer %llu bytes%s\n", p.index.web->latest.c_str(), u(p.index.web->size),
                mirrors_text(p.index.web->mirrors).c_str());
  }
  if (p.index.lean) {
    const Full& f = p.index.lean->full;
    std::printf("full installer: %s, %llu bytes%s\n", f.url.c_str(), u(f.size), mirrors_text(f.mirrors).c_str());
    // A line break is added only when the signature text lacks one, so the next output starts on
    // its own line without a blank line between.
    std::printf("signature:\n%s%s", f.signature.c_str(), f.signature.ends_with('\n') ? "" : "\n");
  }
  // These are sums for groups of files, named by the step they belong to; the single files follow
  // below.
  for (const GroupSize& g : group_sizes(p.index.files)) {
    std::printf("step %s: %llu bytes\n", g.step.c_str(), u(g.bytes));
  }
  std::printf("files: %zu\n", p.index.files.size());
  for (const Entry& e : p.index.files) {
    // The test is for presence, not for the value: an offset of 0 is printed as "floats from 0".
    std::string floats = e.floats_from ? ", floats from " + std::to_string(*e.floats_from) : "";
    std::printf("  %s  %llu bytes%s\n", e.path.c_str(), u(e.size), floats.c_str());
  }
  if (p.index.lean) {
    std::printf("kept: %zu\n", p.index.lean->kept.size());
    for (const Kept& k : p.index.lean->kept) {
      std::printf("  %s  %llu bytes  sha256 %s\n", k.path.c_str(), u(k.size), k.sha256.c_str());
    }
    if (!p.patches().empty()) {
      std::printf("patched: %zu\n", p.patches().size());
      for (const Patched& x : p.patches()) {
        // The first size is that of the patch; the path, size and hash after "against" describe
        // the old copy it applies to.
        std::printf("  %s  patch %llu bytes against %s  %llu bytes  sha256 %s\n", x.path.c_str(), u(x.patch),
                    x.base.path.c_str(), u(x.base.size), x.base.sha256.c_str());
      }
    }
  }
}

}  // namespace

int inspect(const Args& args) {
  auto options = Options::parse(args, {}, {}, {"help"});
  if (!options) return report_usage(options.error());
  if (options->has("help")) return help(kHelp);
  // Exactly one file is taken; none or two give exit code 2.
  if (options->positional().size() != 1) return report_usage(usage("inspect takes one file"));
  auto file = path_from_text(options->positional()[0]);
  auto payload = read_payload(file);
  if (!payload)
    return report(Error{payload.error().kind, payload.error().os_code, path_text(file) + ": " + payload.error().text});
  if (!payload->has_value()) return report(usage(path_text(file) + " carries no payload"));
  // Whether Windows would see a signature: the certificate table that ends the file, if any.
  Result<File> opened = File::open_read(file);
  // read_payload was given only the path, so the signature reader needs its own open file and its
  // length.
  if (!opened) return report(opened.error());
  Result<uint64_t> length = opened->size();
  if (!length) return report(length.error());
  Result<std::optional<Signature>> signature = read_signature(*opened, *length);
  // Only a failed read ends here. A file without a signature is a normal result: the optional is
  // empty and print shows "signed: no".
  if (!signature) return report(signature.error());
  print(**payload, *signature);
  return 0;
}

}  // namespace qor::pack
