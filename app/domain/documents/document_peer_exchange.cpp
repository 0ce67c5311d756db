#include "app/domain/documents/document_peer_exchange.h"

#include <map>
#include <set>

#include "app/domain/documents/document_errors.h"
#include "app/domain/documents/document_messages.h"
#include "app/domain/documents/document_posting.h"
#include "app/domain/documents/documents.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"
#include "base/json_members.h"

namespace kestrova::app {
namespace {

// Details put into error messages may hold a peer's own text, so refuse cuts them to this many
// bytes.
constexpr std::size_t kMaxEchoedText = 64;

// Members of a draft input that hold local ids, and the table each points into.
struct ReferenceMember {
  std::string_view member;
  std::string_view table;
};
constexpr ReferenceMember kHeaderReferences[] = {
    {"partyId", "parties"},          {"locationId", "locations"}, {"destinationId", "destinations"},
    {"sourceInvoiceId", "invoices"}, {"sourceBillId", "bills"},   {"priceListId", "price_lists"},
};
constexpr ReferenceMember kItemReferences[] = {{"productId", "products"},
                                               {"sellingUnitId", "units"}};
constexpr ReferenceMember kTenderReferences[] = {{"moneyAccountId", "money_accounts"}};

[[noreturn]] void refuse(std::string_view key, const std::string& detail = {}) {
  std::string message(documentMessage(key, "en").value_or(key));
  if (!detail.empty())
    message += " (" + detail.substr(0, kMaxEchoedText) + ")";
  throw DocumentError(key, message);
}

// The list's own constant for a table a peer names, or nullopt.
std::optional<std::string_view> referencableTable(std::string_view table) {
  for (const std::string_view known : referencableTables())
    if (known == table)
      return known;
  return std::nullopt;
}

// Counts nodes through one counter shared by the whole recursion and checks both limits before
// going down a level. The later walks over the tree recurse without limits of their own, so this
// one has to run before them.
void measure(const Json& node, std::size_t depth, std::size_t& nodes) {
  if (depth > kMaxPeerDraftDepth)
    refuse("documents.errors.draftTooDeep");
  if (++nodes > kMaxPeerDraftNodes)
    refuse("documents.errors.draftTooLarge");
  if (node.is_object() || node.is_array())
    for (const Json& child : node)
      measure(child, depth + 1, nodes);
}

// The $reference key alone decides: the object is then handled as one reference, and members other
// than the table and syncId are ignored.
bool isReference(const Json& node) {
  return node.is_object() && node.contains("$reference");
}

bool isDecimal(const Json& node) {
  return node.is_object() && node.contains("$decimal");
}

// Every reference of the draft, by table constant.
void collectReferences(const Json& node, std::map<std::string_view, std::set<std::string>>& refs) {
  if (isReference(node)) {
    const Json& table = memberOrNull(node, "$reference");
    const Json& syncId = memberOrNull(node, "syncId");
    // decodeNode later reads these two members without testing them, so their type has to be
    // settled here.
    if (!table.is_string() || !syncId.is_string())
      refuse("documents.errors.invalidInput", "a reference needs a table and a syncId");
    const std::optional<std::string_view> known = referencableTable(table.get<std::string>());
    if (!known)
      refuse("documents.errors.unknownReferenceTable", table.get<std::string>());
    // The key views the static table list, not the temporary string passed to the lookup, so it
    // stays valid after this statement. The set drops repeats: a product used on ten lines is
    // looked up once.
    refs[*known].insert(syncId.get<std::string>());
    return;
  }
  if (node.is_object() || node.is_array())
    for (const Json& child : node)
      collectReferences(child, refs);
}

using ResolvedIds = std::map<std::pair<std::string, std::string>, int64_t>;

ResolvedIds resolveReferences(SqlExecutor& sql,
                              const std::map<std::string_view, std::set<std::string>>& refs) {
  ResolvedIds ids;
  for (const auto& [table, syncIds] : refs) {
    const std::vector<std::string> all(syncIds.begin(), syncIds.end());
    // Ids go out in groups of at most kPeerReferenceBatch, which bounds the parameters of a query;
    // one id more than a full batch makes a second query.
    for (std::size_t start = 0; start < all.size(); start += kPeerReferenceBatch) {
      SqlParams params;
      std::string placeholders;
      for (std::size_t i = start; i < all.size() && i < start + kPeerReferenceBatch; ++i) {
        // params is still empty for the first id of a batch, so three ids give "?, ?, ?" with no
        // leading comma.
        placeholders += params.empty() ? "?" : ", ?";
        params.push_back(all[i]);
      }
      // table is the referencable list's own constant, never the peer's text.
      for (const Json& row : sql.getAllAsync("SELECT id, sync_id FROM " + std::string(table) +
                                                 " WHERE sync_id IN (" + placeholders + ")",
                                             params))
        ids[{std::string(table), textMember(row, "sync_id")}] = integerMember(row, "id");
    }
  }
  // Sync ids without a local row are left out of the map without an error here; decodeNode refuses
  // when it meets one.
  return ids;
}

Json decodeNode(const Json& node, const ResolvedIds& ids) {
  if (isReference(node)) {
    // The lookup is dereferenced without a test because collectReferences has already refused
    // unknown tables in this same tree. Calling decodeNode on a tree that was not collected first
    // would break that.
    const std::string table(*referencableTable(node.at("$reference").get<std::string>()));
    const std::string syncId = node.at("syncId").get<std::string>();
    const auto found = ids.find({table, syncId});
    if (found == ids.end())
      refuse("documents.errors.missingReference", table + " " + syncId);
    return found->second;
  }
  if (isDecimal(node)) {
    const Json& text = memberOrNull(node, "$decimal");
    if (!text.is_string())
      refuse("documents.errors.invalidInput", "$decimal needs text");
    const std::string value = text.get<std::string>();
    const Ratio ratio = decimalRatio(value);  // malformed text fails here
    // A whole value returns as an integer because readDocumentInput refuses text for ids and
    // positions: sourceBillLineOrdinal 2 travels as "2" and must come back as 2. A fraction such
    // as "12.5", or a whole number too large for a long, stays text, which the decimal members
    // accept.
    if (ratio.denominator == 1 && ratio.numerator.fits_slong_p())
      return static_cast<int64_t>(ratio.numerator.get_si());
    return value;
  }
  if (node.is_object()) {
    Json decoded = Json::object();
    for (auto it = node.begin(); it != node.end(); ++it)
      decoded[it.key()] = decodeNode(it.value(), ids);
    return decoded;
  }
  if (node.is_array()) {
    Json decoded = Json::array();
    for (const Json& child : node)
      decoded.push_back(decodeNode(child, ids));
    return decoded;
  }
  // Text, booleans, null and numbers sent without a $decimal wrapper pass through unchanged.
  return node;
}

Json referenceTo(SqlExecutor& sql, std::string_view table, const Json& id) {
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT sync_id FROM " + std::string(table) + " WHERE id = ?", {id});
  // An id whose row is gone stops the encoding, so no reference is sent that lacks a sync id to
  // resolve.
  if (!row)
    refuse("documents.errors.missingReference", std::string(table));
  return {{"$reference", std::string(table)},
          {"syncId", textMember(*row, "sync_id")},
          {"text", textMember(*row, "sync_id")}};
}

// references says which member names hold ids at the current level. It is passed down unchanged
// except into items and cashTenders, which bring their own lists, so productId is a reference
// inside an item but an ordinary number in the header.
Json encodeNode(SqlExecutor& sql, const Json& node,
                const std::vector<ReferenceMember>& references) {
  // Numbers travel as text to keep their written form: 5 becomes {"$decimal": "5"}. Ids that are
  // to become references have to be caught by the object branch below before they get here.
  if (node.is_number())
    return {
        {"$decimal", node.is_number_float() ? node.dump() : std::to_string(node.get<int64_t>())}};
  if (node.is_array()) {
    Json encoded = Json::array();
    for (const Json& child : node)
      encoded.push_back(encodeNode(sql, child, references));
    return encoded;
  }
  if (!node.is_object())
    return node;
  Json encoded = Json::object();
  for (auto it = node.begin(); it != node.end(); ++it) {
    const ReferenceMember* reference = nullptr;
    for (const ReferenceMember& candidate : references)
      if (candidate.member == it.key())
        reference = &candidate;
    // Only an integer becomes a reference. A null partyId falls through to the last branch and is
    // copied as null.
    if (reference != nullptr && it.value().is_number_integer())
      encoded[it.key()] = referenceTo(sql, reference->table, it.value());
    else if (it.key() == "items")
      encoded[it.key()] =
          encodeNode(sql, it.value(), {std::begin(kItemReferences), std::end(kItemReferences)});
    else if (it.key() == "cashTenders")
      encoded[it.key()] =
          encodeNode(sql, it.value(), {std::begin(kTenderReferences), std::end(kTenderReferences)});
    else
      encoded[it.key()] = encodeNode(sql, it.value(), references);
  }
  return encoded;
}

[[noreturn]] void factMismatch(const std::string& why) {
  refuse("documents.errors.postingFactMismatch", why);
}

// Gives nullopt both for a sync id that is not text and for one without a row; a caller that must
// tell them apart has to look at the JSON value itself.
std::optional<int64_t> idBySyncId(SqlExecutor& sql, std::string_view table, const Json& syncId) {
  if (!syncId.is_string())
    return std::nullopt;
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT id FROM " + std::string(table) + " WHERE sync_id = ?", {syncId});
  return row ? std::optional<int64_t>(integerMember(*row, "id")) : std::nullopt;
}

// The planned code may be a posting role or an account code. "posting_role IS NULL" sorts as 0 for
// accounts that have a role, so those are preferred over a plain account that matches by code
// alone.
int64_t accountIdForCode(SqlExecutor& sql, const std::string& code) {
  const std::optional<Json> row = sql.getFirstAsync(
      "SELECT id FROM accounts WHERE posting_role = ? OR code = ? ORDER BY posting_role IS NULL "
      "LIMIT 1",
      {code, code});
  if (!row)
    factMismatch("account " + code);
  return integerMember(*row, "id");
}

// Amounts must be JSON integers: 100 passes, while 100.0 or "100" is a mismatch, so the
// comparisons involve no rounding.
int64_t integerOf(const Json& fact, std::string_view member) {
  const Json& value = memberOrNull(fact, member);
  if (!value.is_number_integer())
    factMismatch(std::string(member));
  return value.get<int64_t>();
}

// Compares one line of the fact with the planned line at the same position and throws at the first
// difference. The index counts from 0, the message from 1.
void assertFactLine(SqlExecutor& sql, const Json& fact, const PostingLine& expected,
                    std::size_t index) {
  const std::string at = "line " + std::to_string(index + 1);
  const std::optional<int64_t> account =
      idBySyncId(sql, "accounts", memberOrNull(fact, "accountSyncId"));
  if (!account)
    factMismatch(at + ": Original journal account");
  if (*account != accountIdForCode(sql, expected.accountCode))
    factMismatch(at + ": account");
  const Json& partySyncId = memberOrNull(fact, "partySyncId");
  const std::optional<int64_t> party = idBySyncId(sql, "parties", partySyncId);
  // A null party is legitimate for a line without one, but a party that is named and not found
  // must be refused here: it would otherwise look like no party and could match a planned line
  // that has none.
  if (!partySyncId.is_null() && !party)
    factMismatch(at + ": Original journal party");
  if (party != expected.partyId)
    factMismatch(at + ": party");
  // The planned line must carry exactUnits. When it has no base currency its own currency stands
  // in, so a line planned in USD alone expects USD as the fact's base currency too.
  if (memberOrNull(fact, "direction") != Json(expected.direction) ||
      integerOf(fact, "amountUnits") != expected.exactUnits->native ||
      integerOf(fact, "baseUnits") != expected.exactUnits->base ||
      memberOrNull(fact, "currency") != Json(expected.currency) ||
      memberOrNull(fact, "baseCurrency") != Json(expected.baseCurrency.value_or(expected.currency)))
    factMismatch(at + ": amounts");
  // The rate is compared exactly, with no tolerance. Reading it as double lets a JSON 1 match a
  // planned 1.0.
  const Json& rate = memberOrNull(fact, "rate");
  if (!rate.is_number() || rate.get<double>() != expected.exchangeRate)
    factMismatch(at + ": rate");
  const Json& description = memberOrNull(fact, "description");
  if (description != (expected.description ? Json(*expected.description) : Json()))
    factMismatch(at + ": description");
}

}  // namespace

const std::vector<std::string_view>& referencableTables() {
  static const std::vector<std::string_view> kTables = {
      "parties",  "products", "units",        "locations",   "destinations",   "money_accounts",
      "invoices", "bills",    "credit_notes", "debit_notes", "delivery_notes", "price_lists"};
  return kTables;
}

Json encodePeerDraft(SqlExecutor& sql, DocumentKind kind, const Json& input) {
  std::vector<ReferenceMember> header(std::begin(kHeaderReferences), std::end(kHeaderReferences));
  // An amendment points to a document of the same kind, so for a bill the id is looked up in
  // bills.
  header.push_back({"amendedFromId", documentDescriptor(kind).table});
  return encodeNode(sql, input, header);
}

Json decodePeerDraft(SqlExecutor& sql, const Json& peerDraft) {
  std::size_t nodes = 0;
  // The root counts as depth 1. Measuring comes first, so an oversized draft is refused before a
  // query is made.
  measure(peerDraft, 1, nodes);
  std::map<std::string_view, std::set<std::string>> refs;
  collectReferences(peerDraft, refs);
  return decodeNode(peerDraft, resolveReferences(sql, refs));
}

std::vector<Json> receivePeerDrafts(TransactionContext& tx, DocumentKind kind,
                                    const std::vector<PeerDocumentDraft>& drafts,
                                    const DomainServices& services) {
  if (drafts.size() > kMaxPeerDocumentsPerBatch)
    refuse("documents.errors.batchTooLarge");
  const DocumentDescriptor& d = documentDescriptor(kind);
  // One savepoint spans the whole loop rather than each draft, so a refusal in a later draft also
  // takes back the ones stored before it.
  return tx.withSavepoint([&](TransactionContext& scoped) {
    std::vector<Json> stored;
    for (const PeerDocumentDraft& draft : drafts) {
      const std::optional<Json> current = scoped.getFirstAsync(
          "SELECT * FROM " + std::string(d.table) + " WHERE sync_id = ?", {draft.syncId});
      // The lifecycle is checked before decoding, so a draft that may not replace the local
      // document is refused before its references are resolved.
      assertIncomingDocumentLifecycle(current, PeerLifecycle{});
      const Json input = decodePeerDraft(scoped, draft.draft);
      // A known sync id passes the local row's id to the save, and an unknown one passes nullopt.
      // The peer's sync id goes along in both cases, which lets a later exchange find the same
      // row.
      stored.push_back(saveDocumentDraft(
          scoped, kind, input,
          current ? std::optional<int64_t>(integerMember(*current, "id")) : std::nullopt, services,
          draft.syncId));
    }
    return stored;
  });
}

void assertIncomingDocumentLifecycle(const std::optional<Json>& current,
                                     const PeerLifecycle& incoming) {
  if (incoming.docstatus < 0 || incoming.docstatus > 2)
    refuse("documents.errors.lifecycleBackwards", "docstatus");
  if (incoming.docstatus == 0 &&
      (incoming.archived || incoming.cashSettled || incoming.allocationOrigin))
    refuse("documents.errors.lifecycleBackwards", "a draft carries no archive or settlement");
  // Without a local row there is no state to fall back from; the checks above apply to new
  // documents as well.
  if (!current)
    return;
  const int64_t docstatus = integerMember(*current, "docstatus");
  const bool archived = !current->at("archived_at").is_null();
  // Staying at the same state is allowed, so a repeated message passes. From 1, a move to 2 passes
  // and 0 is refused; from 2, only 2 passes; an archived document must stay archived.
  if ((docstatus >= 1 && incoming.docstatus == 0) || (docstatus == 2 && incoming.docstatus != 2) ||
      (archived && !incoming.archived))
    refuse("documents.errors.lifecycleBackwards");
}

// The fact serves only as evidence. It must agree with the locally planned posting in version,
// description, date and every line, and the planned lines are then what replacePosting receives.
void replayDocumentPostingFact(TransactionContext& tx, DocumentKind kind, int64_t id,
                               const Json& fact) {
  std::optional<DocumentPosting> planned = plannedDocumentPosting(tx, kind, id);
  if (!planned)
    factMismatch("the document posts nothing");
  const Json& lines = memberOrNull(fact, "lines");
  const bool classified = planned->source.postingVersion == 2;
  // Version 2 allows up to five lines, other versions four, and the count must also equal the
  // plan's. That equality is what lets the loop below index both lists with the same i.
  if (!lines.is_array() || lines.size() < 2 || lines.size() > (classified ? 5u : 4u) ||
      lines.size() != planned->lines.size())
    factMismatch("line count");
  if (integerOf(fact, "version") != planned->source.postingVersion)
    factMismatch("version");
  // The two times are compared through postingDateOf rather than as raw text. The type test comes
  // first because at() and get would throw a different error on a missing or non-text value.
  if (memberOrNull(fact, "description") != Json(planned->source.description) ||
      !memberOrNull(fact, "effectiveAt").is_string() ||
      postingDateOf(fact.at("effectiveAt").get<std::string>()) !=
          postingDateOf(planned->source.effectiveAt))
    factMismatch("date or description");
  int64_t native = 0;
  int64_t base = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    assertFactLine(tx, lines[i], planned->lines[i], i);
    // Debits add and credits subtract: a debit of 100 with credits of 60 and 40 ends at 0. The
    // direct reads rely on assertFactLine having just checked this line's members.
    const int64_t sign = lines[i].at("direction") == "debit" ? 1 : -1;
    native += sign * lines[i].at("amountUnits").get<int64_t>();
    base += sign * lines[i].at("baseUnits").get<int64_t>();
  }
  // Both sums must be zero, since a posting can balance in the document currency and still be off
  // in the base currency.
  if (native != 0 || base != 0)
    factMismatch("unbalanced");
  replacePosting(tx, planned->source, std::move(planned->lines));
}

std::map<std::string, Json> readDocumentPostingFacts(
    SqlExecutor& sql, DocumentKind kind, const std::map<int64_t, std::string>& idsToSyncIds) {
  const std::string sourceKind(documentDescriptor(kind).sourceKind);
  std::map<std::string, Json> facts;
  for (const auto& [id, syncId] : idsToSyncIds) {
    const std::optional<Json> entry = sql.getFirstAsync(
        "SELECT id, effective_at, description, document_posting_version AS version, "
        "document_posting_provenance AS provenance FROM journal_entries WHERE sync_id = ? "
        "AND document_posting_version IS NOT NULL",
        {journalEntrySyncIdForSource(sourceKind, id, "document")});
    // An id with no entry, or whose entry has no document posting version, is skipped, so the
    // result can hold fewer facts than ids were asked for.
    if (!entry)
      continue;
    Json lines = Json::array();
    // The LEFT JOIN keeps lines without a party and gives them a null partySyncId. The order by
    // line_index matters because replay compares lines by position.
    for (const Json& row : sql.getAllAsync(
             "SELECT account.sync_id AS account, party.sync_id AS party, line.direction AS "
             "direction, line.amount_minor AS amount, line.currency AS currency, "
             "line.base_amount_minor AS base, line.base_currency AS base_currency, "
             "line.exchange_rate AS rate, line.description AS description "
             "FROM journal_lines AS line JOIN accounts AS account ON account.id = line.account_id "
             "LEFT JOIN parties AS party ON party.id = line.party_id "
             "WHERE line.journal_entry_id = ? ORDER BY line.line_index",
             {entry->at("id")}))
      lines.push_back({{"accountSyncId", row.at("account")},
                       {"partySyncId", row.at("party")},
                       {"direction", row.at("direction")},
                       {"amountUnits", row.at("amount")},
                       {"currency", row.at("currency")},
                       {"baseUnits", row.at("base")},
                       {"baseCurrency", row.at("base_currency")},
                       {"rate", row.at("rate")},
                       {"description", row.at("description")}});
    // The member names must match those replayDocumentPostingFact reads. It does not compare
    // provenance or sourceSyncId; they only accompany the fact.
    facts[syncId] = {{"version", entry->at("version")},
                     {"provenance", entry->at("provenance")},
                     {"sourceSyncId", syncId},
                     {"effectiveAt", entry->at("effective_at")},
                     {"description", entry->at("description")},
                     {"lines", std::move(lines)}};
  }
  return facts;
}

}  // namespace kestrova::app
