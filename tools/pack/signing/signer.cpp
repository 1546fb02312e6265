/*
 * Walks the DER inside a PE file's certificate table and hashes the file around that table. next
 * and expect move a string_view cursor over one element at a time, and the readers built on them
 * step down by pointing a new cursor at an element's content, so their calls must follow the order
 * of the fields in the structure. Elements and names stay views into the caller's buffer, which
 * must outlive them; text comes out as strings of its own. read_signature turns this into a
 * signer's name, check_authenticode_digest into a comparison of digests.
 */
#include "tools/pack/signing/signer.h"

#include <algorithm>
#include <vector>

#include "common/crypto/sha256.h"
#include "common/text.h"
#include "payload/certificate_table.h"

namespace qor::pack {
namespace {

Error bad(std::string text) { return Error::own(ErrorKind::InvalidData, "signature: " + std::move(text)); }

// One DER element: its tag, its content and the whole encoding, all inside the input.
struct Element {
  unsigned char tag = 0;
  // Without the tag and length bytes, ready to serve as the next cursor; the whole encoding is
  // kept beside it for byte-by-byte comparison and for the hexadecimal form.
  std::string_view content;
  std::string_view whole;
};

// Reads the element at the start of `in` and moves `in` past it. Definite lengths only (DER).
Result<Element> next(std::string_view& in) {
  // The tag and the first length byte must both be there before either is read. On failure the
  // cursor stays where it was, since it moves only after the last check.
  if (in.size() < 2) return bad("a structure ends early");
  auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  unsigned char tag = byte(0);
  // Five set low bits announce that the tag number continues in further bytes, which a one-byte
  // tag field cannot hold.
  if ((tag & 0x1F) == 0x1F) return bad("a tag of more than one byte");
  size_t length = byte(1), head = 2;
  // The high bit marks the long form, where the low seven bits count the length bytes that follow,
  // most significant first. For 30 82 01 0A the count is 2, the length becomes 0x010A = 266 and
  // the head grows to 4 bytes. A count of 0 would be BER's indefinite length; more than 4 is
  // refused, so the shifts fit even a 32-bit size_t.
  if (length & 0x80) {
    size_t count = length & 0x7F;
    if (count == 0 || count > 4) return bad("an unsupported length");
    if (in.size() < 2 + count) return bad("a structure ends early");
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | byte(2 + i);
    head += count;
  }
  // Compared by subtraction because head + length could wrap where size_t has 32 bits. The earlier
  // checks guarantee that head is no larger than the input, so the subtraction cannot go below
  // zero.
  if (length > in.size() - head) return bad("a structure runs past its end");
  Element e{tag, in.substr(head, length), in.substr(0, head + length)};
  in.remove_prefix(head + length);
  return e;
}

// Reads one element and insists on its tag. On a wrong tag the cursor has already moved past the
// element, so this cannot be used to probe for an optional field; callers call next and look at
// the tag themselves for that.
Result<Element> expect(std::string_view& in, unsigned char tag, const char* what) {
  Result<Element> e = next(in);
  if (!e) return e;
  if (e->tag != tag) return bad(std::string("expected ") + what);
  return e;
}

// Whole tag bytes, with the constructed bit 0x20 included: SEQUENCE is 16 + 0x20 and SET is 17 +
// 0x20. A primitive element with the same number therefore does not match.
constexpr unsigned char kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOid = 0x06;

std::string oid_text(std::string_view oid) {
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (unsigned char c : oid) {
    v = (v << 7) | (c & 0x7F);
    if (c & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * first + second. The second stays below 40 under
      // first arcs 0 and 1, so everything from 80 up belongs to arc 2: 0x2A = 42 gives 1.2, and
      // 0x55 = 85 gives 2.5.
      uint64_t top = v < 80 ? v / 40 : 2;
      out = std::to_string(top) + "." + std::to_string(v - 40 * top);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  return out;
}

std::string attribute_name(const std::string& oid) {
  static const std::pair<const char*, const char*> known[] = {{"2.5.4.3", "CN"},
                                                              {"2.5.4.6", "C"},
                                                              {"2.5.4.7", "L"},
                                                              {"2.5.4.8", "ST"},
                                                              {"2.5.4.9", "STREET"},
                                                              {"2.5.4.10", "O"},
                                                              {"2.5.4.11", "OU"},
                                                              {"2.5.4.5", "SERIALNUMBER"},
                                                              {"0.9.2342.19200300.100.1.25", "DC"},
                                                              {"1.2.840.113549.1.9.1", "E"}};
  for (const auto& [id, name] : known) {
    if (oid == id) return name;
  }
  // An unknown type keeps its dotted number, so the attribute still shows up in the subject
  // instead of failing the whole name.
  return "OID." + oid;
}

// A directory string as UTF-8: UTF8String, PrintableString, IA5String and the like as they are,
// BMPString from UTF-16 big-endian; anything else as hexadecimal.
std::string value_text(const Element& value) {
  std::string out;
  switch (value.tag) {
    case 0x0C:  // UTF8String
    case 0x13:  // PrintableString
    case 0x16:  // IA5String
    case 0x14:  // TeletexString
    case 0x1A:  // VisibleString
      out.assign(value.content);
      break;
    case 0x1E:  // BMPString
      // Takes two bytes per unit; an odd last byte is left out, since the condition needs both.
      // The unit 00E9 becomes C3 A9 through the two-byte branch, and 20AC becomes E2 82 AC through
      // the three-byte one.
      for (size_t i = 0; i + 1 < value.content.size(); i += 2) {
        unsigned cp =
            (static_cast<unsigned char>(value.content[i]) << 8) | static_cast<unsigned char>(value.content[i + 1]);
        if (cp < 0x80) {
          out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
      }
      break;
    default: {
      static const char hex[] = "0123456789ABCDEF";
      out = "#";
      // Tag and length bytes are written too, so the type of the value can still be told: an
      // element 03 02 00 FF shows as "#030200FF". The result holds nothing but '#' and hex digits,
      // which is why it can skip the escaping below.
      for (unsigned char c : value.whole) out += std::string{hex[c >> 4], hex[c & 15]};
      return out;
    }
  }
  // Control characters would let a hostile certificate forge lines of the tool's output.
  std::string shown;
  for (char c : out) {
    // The cast matters where char is signed: without it the bytes of a multi-byte UTF-8 character
    // would be negative, count as less than 0x20 and turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      shown += '?';
    } else {
      // name_text joins attributes with ", " and "+", so the same characters inside a value need a
      // backslash to be told from separators: the value "a, b" comes out as "a\, b".
      if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';') shown += '\\';
      shown += c;
    }
  }
  return shown;
}

// A Name as text: its relative names from the last to the first, as Windows and RFC 4514 show
// them, the values of one relative name joined by "+".
Result<std::string> name_text(std::string_view name) {
  // Expects the content of a Name, not its outer SEQUENCE, so the first element is already a SET.
  // Sets holding C=X, O=Y and CN=Z in that order give "CN=Z, O=Y, C=X"; an empty Name gives an
  // empty string.
  std::vector<std::string> parts;
  while (!name.empty()) {
    Result<Element> rdn = expect(name, kSet, "a relative name");
    if (!rdn) return std::move(rdn).error();
    std::string part;
    for (std::string_view values = rdn->content; !values.empty();) {
      Result<Element> pair = expect(values, kSequence, "an attribute");
      if (!pair) return std::move(pair).error();
      // A cursor of its own for the pair, so that reading the type and value cannot run into the
      // next attribute of the same set.
      std::string_view in = pair->content;
      Result<Element> type = expect(in, kOid, "an attribute type");
      if (!type) return std::move(type).error();
      Result<Element> value = next(in);
      if (!value) return std::move(value).error();
      if (!part.empty()) part += "+";
      part += attribute_name(oid_text(type->content)) + "=" + value_text(*value);
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += (out.empty() ? "" : ", ") + *it;
  return out;
}

struct CertificateNames {
  std::string_view issuer, serial, subject;  // whole encodings
};

// Takes the content of a certificate and walks its to-be-signed part in the fixed X.509 order:
// optional version, serial number, algorithm, issuer, validity, subject. Fields that are not
// wanted must still be read, since that is what moves the cursor on. What follows the subject is
// not looked at.
Result<CertificateNames> certificate_names(std::string_view certificate) {
  Result<Element> tbs = expect(certificate, kSequence, "a to-be-signed certificate");
  if (!tbs) return std::move(tbs).error();
  std::string_view in = tbs->content;
  Result<Element> e = next(in);
  if (!e) return std::move(e).error();
  // The version is left out of version 1 certificates, so the element just read may already be the
  // serial number; only a [0] tag makes this step on. The next line checks the result of either
  // read.
  if (e->tag == 0xA0) e = next(in);  // [0] version
  if (!e) return std::move(e).error();
  if (e->tag != kInteger) return bad("expected a serial number");
  CertificateNames names;
  names.serial = e->whole;
  if (Result<Element> algorithm = expect(in, kSequence, "an algorithm"); !algorithm)
    return std::move(algorithm).error();
  Result<Element> issuer = expect(in, kSequence, "an issuer");
  if (!issuer) return std::move(issuer).error();
  names.issuer = issuer->whole;
  if (Result<Element> validity = expect(in, kSequence, "a validity"); !validity) return std::move(validity).error();
  Result<Element> subject = expect(in, kSequence, "a subject");
  if (!subject) return std::move(subject).error();
  // The content alone, because name_text starts at the relative names; issuer and serial keep
  // their heads for the comparison in signer_subject.
  names.subject = subject->content;
  return names;
}

// The first SignedData of a certificate table's bytes (after the 8-byte WIN_CERTIFICATE head).
Result<std::string_view> signed_data_of(std::string_view der) {
  // Only the first element is entered, so bytes after it, such as padding that aligns the table
  // entry, do no harm.
  std::string_view in = der;
  Result<Element> info = expect(in, kSequence, "a ContentInfo");
  if (!info) return std::move(info).error();
  in = info->content;
  Result<Element> type = expect(in, kOid, "a content type");
  if (!type) return std::move(type).error();
  // This OID is PKCS#7's signedData; any other content type has a different layout under the [0]
  // wrapper that is opened next.
  if (oid_text(type->content) != "1.2.840.113549.1.7.2") return bad("not SignedData");
  Result<Element> wrapped = expect(in, 0xA0, "the content");
  if (!wrapped) return std::move(wrapped).error();
  in = wrapped->content;
  Result<Element> signed_data = expect(in, kSequence, "SignedData");
  if (!signed_data) return std::move(signed_data).error();
  return signed_data->content;
}

struct SignedDigest {
  std::string algorithm;  // dotted OID
  // A view into the DER passed to signed_digest, so that buffer must live until the comparison is
  // done.
  std::string_view digest;
};

// SignedData's content: SpcIndirectDataContent { data, messageDigest DigestInfo { algorithm, digest } }.
Result<SignedDigest> signed_digest(std::string_view der) {
  Result<std::string_view> signed_data = signed_data_of(der);
  if (!signed_data) return std::move(signed_data).error();
  std::string_view in = *signed_data;
  // The version and the digest algorithm set are read only to bring the cursor to the signed
  // content. The algorithm that counts is the one stored next to the digest further down.
  for (const auto& [tag, what] : {std::pair{kInteger, "a version"}, std::pair{kSet, "digest algorithms"}}) {
    if (Result<Element> e = expect(in, tag, what); !e) return std::move(e).error();
  }
  Result<Element> content = expect(in, kSequence, "the signed content");
  if (!content) return std::move(content).error();
  std::string_view c = content->content;
  Result<Element> type = expect(c, kOid, "the signed content's type");
  if (!type) return std::move(type).error();
  // The OID of SpcIndirectDataContent. A SignedData over anything else carries no digest of a PE
  // image at this place.
  if (oid_text(type->content) != "1.3.6.1.4.1.311.2.1.4") return bad("the signed content is not Authenticode's");
  Result<Element> explicit_content = expect(c, 0xA0, "the indirect data");
  if (!explicit_content) return std::move(explicit_content).error();
  std::string_view x = explicit_content->content;
  Result<Element> indirect = expect(x, kSequence, "the indirect data");
  if (!indirect) return std::move(indirect).error();
  std::string_view i = indirect->content;
  if (Result<Element> data = expect(i, kSequence, "the indirect data's attribute"); !data)
    return std::move(data).error();
  Result<Element> digest_info = expect(i, kSequence, "a digest");
  if (!digest_info) return std::move(digest_info).error();
  std::string_view d = digest_info->content;
  Result<Element> algorithm = expect(d, kSequence, "a digest algorithm");
  if (!algorithm) return std::move(algorithm).error();
  std::string_view a = algorithm->content;
  Result<Element> oid = expect(a, kOid, "a digest algorithm");
  if (!oid) return std::move(oid).error();
  // 0x04 is an OCTET STRING. Its length is not compared with the algorithm here; a digest of
  // another length simply fails to equal the computed one.
  Result<Element> digest = expect(d, 0x04, "the digest");
  if (!digest) return std::move(digest).error();
  return SignedDigest{oid_text(oid->content), digest->content};
}

}  // namespace

Result<std::string> signer_subject(std::string_view der) {
  Result<std::string_view> signed_data = signed_data_of(der);
  if (!signed_data) return std::move(signed_data).error();
  std::string_view in = *signed_data;
  // The same leading fields as in signed_digest, but here the signed content is stepped over as a
  // whole to reach the certificates behind it.
  for (const auto& [tag, what] : {std::pair{kInteger, "a version"}, std::pair{kSet, "digest algorithms"},
                                  std::pair{kSequence, "the signed content"}}) {
    if (Result<Element> e = expect(in, tag, what); !e) return std::move(e).error();
  }
  std::string_view certificates;
  Result<Element> e = next(in);
  if (!e) return std::move(e).error();
  // Certificates are an optional [0] field. Without them the view stays empty, the search loop
  // does not run, and the result is the error at the end.
  if (e->tag == 0xA0) {
    certificates = e->content;
    e = next(in);
    if (!e) return std::move(e).error();
  }
  // Revocation lists are an optional [1] field between the certificates and the signer infos, and
  // only their presence calls for another read.
  if (e->tag == 0xA1) e = next(in);  // CRLs
  if (!e) return std::move(e).error();
  if (e->tag != kSet) return bad("expected signer infos");
  std::string_view signers = e->content;
  Result<Element> signer = expect(signers, kSequence, "a signer info");
  if (!signer) return std::move(signer).error();
  std::string_view s = signer->content;
  if (Result<Element> version = expect(s, kInteger, "a signer version"); !version) return std::move(version).error();
  // Only the issuer-and-serial form is taken. A signer named by its key identifier has a context
  // tag in this place and ends in an error.
  Result<Element> sid = expect(s, kSequence, "the signer's issuer and serial number");
  if (!sid) return std::move(sid).error();
  std::string_view id = sid->content;
  Result<Element> issuer = expect(id, kSequence, "the signer's issuer");
  if (!issuer) return std::move(issuer).error();
  Result<Element> serial = expect(id, kInteger, "the signer's serial number");
  if (!serial) return std::move(serial).error();

  // The certificates come in no promised order and usually include those of the issuing
  // authorities, so each is tried until one fits. An element that cannot be parsed ahead of the
  // match ends the search with its error.
  while (!certificates.empty()) {
    Result<Element> certificate = expect(certificates, kSequence, "a certificate");
    if (!certificate) return std::move(certificate).error();
    Result<CertificateNames> names = certificate_names(certificate->content);
    if (!names) return std::move(names).error();
    // Both parts must agree, since a serial number is unique only within one issuer. Whole
    // encodings are compared byte for byte, without any normalising of the names.
    if (names->issuer == issuer->whole && names->serial == serial->whole) return name_text(names->subject);
  }
  return bad("the signer's certificate is not in the signature");
}

// Three outcomes are kept apart: none for an unsigned file, an error when the table cannot be
// located or read, and a Signature with subject_read false whose subject holds the reason when the
// table is there but makes no sense.
Result<std::optional<Signature>> read_signature(File& file, uint64_t file_length) {
  Result<std::optional<CertificateTable>> table = final_certificate_table(file, file_length);
  if (!table) return std::move(table).error();
  if (!table->has_value()) return std::optional<Signature>();
  // The first WIN_CERTIFICATE: length, revision, type (2: PKCS#7 SignedData), then its bytes.
  const uint64_t kMaxTable = 16 * 1048576;
  // Checked before the buffer is allocated: the size comes from the file, and the head fields read
  // below need at least 8 bytes.
  if ((*table)->size < 8 || (*table)->size > kMaxTable) {
    return std::optional<Signature>(Signature{"a certificate table of " + std::to_string((*table)->size) + " bytes"});
  }
  std::string bytes(static_cast<size_t>((*table)->size), '\0');
  if (Status s = file.seek((*table)->offset); !s) return std::move(s).error();
  if (Status s = file.read_exact(bytes.data(), bytes.size()); !s) return std::move(s).error();
  // Little-endian, so the loop starts at the highest byte: 08 02 00 00 gives 0x0208 = 520.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  uint32_t length = u32(0);
  uint32_t type = (static_cast<unsigned char>(bytes[7]) << 8) | static_cast<unsigned char>(bytes[6]);
  if (type != 2) return std::optional<Signature>(Signature{"a certificate of type " + std::to_string(type)});
  // The length counts its own 8-byte head, so 520 leaves 512 bytes of DER. Anything below 8 would
  // wrap in the subtraction, and anything beyond the buffer would claim bytes that the table does
  // not have.
  if (length < 8 || length > bytes.size())
    return std::optional<Signature>(Signature{"a certificate entry that lies about its length"});
  Result<std::string> subject = signer_subject(std::string_view(bytes).substr(8, length - 8));
  // A parse failure becomes a result rather than an error, so a caller can still report that the
  // file carries a signature.
  if (!subject) return std::optional<Signature>(Signature{subject.error().text});
  return std::optional<Signature>(Signature{*subject, true});
}

// Reads the signed digest first and hashes the file only when there is a SHA-256 value to compare
// with. A missing or malformed signature gives Unreadable; errors are left for a file that cannot
// be opened or read and for a table that cannot be located.
Result<DigestState> check_authenticode_digest(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  Result<uint64_t> length = file->size();
  if (!length) return std::move(length).error();
  Result<std::optional<CertificateTable>> table = final_certificate_table(*file, *length);
  if (!table) return std::move(table).error();
  if (!table->has_value()) return DigestState::Unreadable;
  const CertificateTable& t = **table;
  if (t.size < 8 || t.size > 16 * 1048576) return DigestState::Unreadable;
  std::string bytes(static_cast<size_t>(t.size), '\0');
  if (Status s = file->seek(t.offset); !s) return std::move(s).error();
  if (Status s = file->read_exact(bytes.data(), bytes.size()); !s) return std::move(s).error();
  uint32_t entry_length = 0;
  for (int i = 3; i >= 0; --i) entry_length = (entry_length << 8) | static_cast<unsigned char>(bytes[i]);
  if (entry_length < 8 || entry_length > bytes.size()) return DigestState::Unreadable;
  Result<SignedDigest> signed_digest_found = signed_digest(std::string_view(bytes).substr(8, entry_length - 8));
  if (!signed_digest_found) return DigestState::Unreadable;
  // The OID of SHA-256, the one hash computed here. Under another algorithm the comparison would
  // always differ and wrongly suggest a changed file.
  if (signed_digest_found->algorithm != "2.16.840.1.101.3.4.2.1") return DigestState::NotSha256;

  // The PE checksum lies 64 bytes into the optional header, whatever its kind.
  unsigned char pe_at[4];
  // The DOS header keeps the offset of the PE signature at 0x3C.
  if (Status s = file->seek(0x3C); !s) return std::move(s).error();
  if (Status s = file->read_exact(pe_at, 4); !s) return std::move(s).error();
  // The 24 bytes are the 4-byte PE signature and the 20-byte file header. With the PE signature at
  // 128 the checksum lies at 128 + 24 + 64 = 216. The sum is made in 64 bits, so a huge offset
  // cannot wrap round to a small one.
  const uint64_t checksum =
      (uint64_t{pe_at[0]} | uint64_t{pe_at[1]} << 8 | uint64_t{pe_at[2]} << 16 | uint64_t{pe_at[3]} << 24) + 24 + 64;
  // Keeps the ranges hashed below in rising order; a header offset that puts the checksum behind
  // the directory entry is not a layout this can hash.
  if (checksum + 4 > t.entry_offset) return DigestState::Unreadable;
  crypto::Sha256 sha;
  std::vector<char> block(1 << 20);
  // Hashes the bytes from `from` up to but not including `to`; an empty range adds nothing. The
  // last block is cut to what is left, so read_exact does not run into the skipped bytes.
  auto feed = [&](uint64_t from, uint64_t to) -> Status {
    if (Status s = file->seek(from); !s) return s;
    while (from < to) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), to - from));
      if (Status s = file->read_exact(block.data(), n); !s) return s;
      sha.update(block.data(), n);
      from += n;
    }
    return success();
  };
  // Signing itself changes the 4 checksum bytes and the 8-byte directory entry and appends the
  // table, so the digest has to leave them out. In a 64-bit image with the checksum at 216 the
  // entry lies at 296, and the ranges are 0 to 216, 220 to 296, and 304 to the start of the table.
  for (auto [from, to] : {std::pair{uint64_t{0}, checksum}, std::pair{checksum + 4, t.entry_offset},
                          std::pair{t.entry_offset + 8, t.offset}}) {
    if (Status s = feed(from, to); !s) return std::move(s).error();
  }
  crypto::Sha256::Digest digest = sha.finish();
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()) == signed_digest_found->digest
             ? DigestState::Matches
             : DigestState::Differs;
}

Result<std::optional<Signature>> read_file_signature(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  Result<uint64_t> length = file->size();
  if (!length) return std::move(length).error();
  return read_signature(*file, *length);
}

// Expects the value of a successful read_signature; a failed read has to be handled before, as it
// has no text here.
std::string authenticode_text(const std::optional<Signature>& signature) {
  if (!signature) return "not signed";
  if (!signature->subject_read) return "signed, but its signer cannot be read (" + signature->subject + ")";
  return "signed by " + signature->subject;
}

}  // namespace qor::pack
