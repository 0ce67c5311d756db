/*
 * Builds the general trading chart templates in memory and defines how a template node maps to its
 * stored account. templateRows lists the nodes with parents first, buildVersion1 turns them into
 * ChartNodes with derived category and normal balance, and versions 2 and 3 each build the
 * previous version and then change names and tree behaviour. The results live in function-local
 * statics, so the accessors hand out references that stay valid until the program ends.
 * chartAccountCode and chartAccountSyncId give the stored identities, and assertChartTemplate
 * checks the structure that installation relies on.
 */
#include "app/domain/chart/chart_template.h"

#include <algorithm>
#include <regex>
#include <set>

namespace kestrova::app {

// The second text of an entry is the code. It is matched against a node's postingRole and, through
// chartAccountCode, is also the code of the stored account, so changing one would leave existing
// accounts under the old code.
const std::array<PostingRole, 16> kAccountCodes{{
    {"cashOnHand", "cash_on_hand"},
    {"bankAccount", "bank_account"},
    {"walletAccount", "wallet_account"},
    {"accountsReceivable", "accounts_receivable"},
    {"accountsPayable", "accounts_payable"},
    {"salesRevenue", "sales_revenue"},
    {"purchaseHolding", "purchase_holding"},
    {"discountAllowed", "discount_allowed"},
    {"discountEarned", "discount_earned"},
    {"otherIncome", "other_income"},
    {"otherExpense", "other_expense"},
    {"settlementRounding", "settlement_rounding"},
    {"realizedFxGain", "realized_fx_gain"},
    {"realizedFxLoss", "realized_fx_loss"},
    {"currencyConversionFee", "currency_conversion_fee"},
    {"openingBalanceEquity", "opening_balance_equity"},
}};

// Pairs each role with the category its holder must have. Roles are separate from node keys: the
// role cost_of_sales belongs to the merchandise_cost ledger, while the node with the key
// cost_of_sales is that ledger's parent group.
const std::array<SystemRole, 4> kChartSystemRoleCategories{{
    {"inventory", "asset"},
    {"cost_of_sales", "expense"},
    {"inventory_loss", "expense"},
    {"inventory_write_down", "expense"},
}};

// Has one entry for each code in kAccountCodes, in the order in which seedBaseAccounts inserts
// them. The names also serve to recognise an account nobody renamed, so editing a text here makes
// accounts seeded with the former text look renamed.
const std::array<BaseAccount, 16> kBaseAccounts{{
    {"wallet_account", "asset", "Wallet balances", "أرصدة المحافظ"},
    {"settlement_rounding", "expense", "Settlement rounding", "تقريب التسويات"},
    {"cash_on_hand", "asset", "Cash on hand", "النقدية في الصندوق"},
    {"bank_account", "asset", "Bank account", "الحساب المصرفي"},
    {"accounts_receivable", "asset", "Accounts receivable", "الذمم المدينة"},
    {"accounts_payable", "liability", "Accounts payable", "الذمم الدائنة"},
    {"sales_revenue", "revenue", "Sales revenue", "إيرادات المبيعات"},
    {"purchase_holding", "expense", "Purchase holding", "حساب وسيط للمشتريات"},
    {"discount_allowed", "revenue", "Discount allowed", "الخصم المسموح به"},
    {"discount_earned", "expense", "Discount earned", "الخصم المكتسب"},
    {"other_income", "revenue", "Other income", "إيرادات أخرى"},
    {"other_expense", "expense", "Other expense", "مصروفات أخرى"},
    {"realized_fx_gain", "revenue", "Realized FX gain", "أرباح فروقات صرف محققة"},
    {"realized_fx_loss", "expense", "Realized FX loss", "خسائر فروقات صرف محققة"},
    {"currency_conversion_fee", "expense", "Currency conversion fee", "رسوم تحويل العملات"},
    {"opening_balance_equity", "equity", "Opening balance equity", "حقوق ملكية الأرصدة الافتتاحية"},
}};

bool isAccountCategory(std::string_view category) {
  return std::find(kAccountCategories.begin(), kAccountCategories.end(), category) !=
         kAccountCategories.end();
}

// Assets and expenses are debit by nature, other categories credit, and contra flips the side. An
// asset gives debit, a contra asset such as accumulated depreciation credit, and a contra revenue
// such as sales discounts debit. An unknown category comes out as a credit one, so the category
// has to be checked separately.
std::string_view accountNormalBalance(std::string_view category, bool contra) {
  const bool debit = category == "asset" || category == "expense";
  return debit != contra ? "debit" : "credit";
}

bool isPostingRole(std::string_view code) {
  return std::any_of(kAccountCodes.begin(), kAccountCodes.end(),
                     [&](const PostingRole& role) { return role.code == code; });
}

// Returns null for an unknown code. The pointer refers into the constant table, so the caller owns
// nothing.
const BaseAccount* findBaseAccount(std::string_view code) {
  for (const BaseAccount& account : kBaseAccounts) {
    if (account.code == code)
      return &account;
  }
  return nullptr;
}

// Searches by node key, not by account code or number, and returns null when there is no match.
// The pointer refers into nodes and becomes invalid once that vector is changed or the template is
// destroyed.
const ChartNode* ChartTemplate::findNode(std::string_view nodeKey) const {
  for (const ChartNode& node : nodes) {
    if (node.key == nodeKey)
      return &node;
  }
  return nullptr;
}

namespace {

// One row of the built-in template. Flags: P posting role, S system role, C contra, O optional.
struct NodeRow {
  // Rows are filled by position, so two swapped texts still compile. Numbers have to be unique
  // strings of digits, but nesting comes from parent and not from the number.
  std::string number;
  std::string key;
  std::string parent;  // "" for a root
  std::string english;
  std::string arabic;
  bool group;
  std::string reportRole;  // "" for none
  // The members from here on have defaults and can be left off. An optional row without roles must
  // still write "", "", false before its final true.
  std::string postingRole = "";
  std::string systemRole = "";
  bool contra = false;
  bool optional = false;
};

// The fixed-asset groups: each a group with a "<key>_cost" ledger, and (except land) a
// depreciation ledger under accumulated depreciation.
struct AssetGroup {
  // Yields the node keys of the group, of its _cost ledger and, except for land, of its
  // _depreciation ledger. These keys end up in stored account codes, so renaming one would
  // separate the template from accounts already installed.
  const char* key;
  const char* english;
  const char* arabic;
};
// Position decides the numbers: the first entry becomes 1201 and the seventh 1207. An eighth would
// produce 1208, which accumulated_depreciation already uses, and an entry inserted in the middle
// would renumber the groups after it.
constexpr AssetGroup kAssetGroups[] = {
    {"land", "Land", "الأراضي"},
    {"buildings", "Buildings", "المباني"},
    {"furniture", "Furniture and fixtures", "الأثاث والتجهيزات"},
    {"computers", "Equipment and computers", "المعدات وأجهزة الحاسوب"},
    {"machinery", "Machinery", "الآلات"},
    {"tools", "Tools and equipment", "الأدوات والعدد"},
    {"vehicles", "Vehicles", "وسائل النقل"},
};

// The administrative expense ledgers numbered 5301 onwards.
struct AdminLedger {
  const char* key;
  const char* english;
  const char* arabic;
};
// Numbered by position, so these eleven entries end at 5311. Number 5312 belongs to
// purchased_services: a twelfth entry would repeat it, and assertChartTemplate would reject the
// chart.
constexpr AdminLedger kAdminLedgers[] = {
    {"salaries", "Salaries and wages", "الرواتب والأجور"},
    {"rent", "Rent", "الإيجارات"},
    {"electricity", "Electricity", "الكهرباء"},
    {"water", "Water", "المياه"},
    {"communications", "Telephone and internet", "الهاتف والإنترنت"},
    {"maintenance", "Maintenance", "الصيانة والإصلاحات"},
    {"professional_fees", "Professional fees", "الأتعاب المهنية"},
    {"startup_expenses", "Startup expenses", "مصروفات التأسيس"},
    {"depreciation_expense", "Depreciation expense", "مصروف الاستهلاك"},
    {"amortisation_expense", "Amortisation expense", "مصروف الإطفاء"},
    {"receivable_losses", "Receivable losses", "خسائر الذمم المدينة"},
};

// The Arabic word for depreciation in versions 1 and 2, and its corrected form from version 3
// ("استهلاك" also reads as consumption; "إهلاك" names depreciation only).
constexpr std::string_view kDepreciationWordV1 = "استهلاك";
// buildVersion3 puts this word in place of the older one in the names of the depreciation ledgers.
constexpr std::string_view kDepreciationWordV3 = "إهلاك";

// Pads so that generated numbers keep the same length: 1 gives 01 and 11 gives 11. Values from 100
// upwards are not cut and would give a longer number.
std::string twoDigits(int value) {
  return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

// Empty texts become unset optionals, because later code tests for presence and would take an
// empty posting role for a real one. Category and normal balance are not filled in here, since
// they depend on the parent; buildVersion1 sets them.
ChartNode nodeFromRow(const NodeRow& row) {
  ChartNode node;
  node.key = row.key;
  if (!row.parent.empty())
    node.parentKey = row.parent;
  node.number = row.number;
  node.names = {{"en", row.english}, {"ar", row.arabic}};
  node.kind = row.group ? "group" : "ledger";
  node.contra = row.contra;
  if (!row.postingRole.empty())
    node.postingRole = row.postingRole;
  if (!row.reportRole.empty())
    node.reportRole = row.reportRole;
  if (!row.systemRole.empty())
    node.systemRole = row.systemRole;
  node.optional = row.optional;
  return node;
}

// Generates the asset groups with their cost ledgers, then the depreciation branch. Buildings, the
// second group, gets 1202, with buildings_cost at 120201 and buildings_depreciation at 120801.
std::vector<NodeRow> assetRows() {
  std::vector<NodeRow> rows;
  int groupIndex = 1;
  for (const AssetGroup& group : kAssetGroups) {
    const std::string number = "120" + std::to_string(groupIndex++);
    rows.push_back({number, group.key, "non_current_assets", group.english, group.arabic, true,
                    "non_current_assets"});
    rows.push_back({number + "01", std::string(group.key) + "_cost", group.key,
                    std::string(group.english) + " at cost",
                    std::string(group.arabic) + " بالتكلفة", false, "non_current_assets"});
  }
  // Added before its ledgers because buildVersion1 needs the parent's category when it reaches a
  // child. The group and its ledgers are contra, which gives them a credit balance within the
  // asset branch.
  rows.push_back({"1208", "accumulated_depreciation", "non_current_assets",
                  "Accumulated depreciation", "مجمع الاستهلاك", true, "non_current_assets", "", "",
                  true});
  // Counted apart from the group index so that leaving out land makes no gap: buildings take 01
  // and vehicles 06.
  int sequence = 1;
  for (const AssetGroup& group : kAssetGroups) {
    if (std::string_view(group.key) == "land")
      continue;
    // Lower-cased because it follows a dash, as in "Accumulated depreciation — buildings". The
    // unsigned char parameter is needed since std::tolower is undefined for negative char values.
    std::string english = group.english;
    std::transform(english.begin(), english.end(), english.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The Arabic name must contain the version 1 word, because buildVersion3 finds and replaces
    // exactly that text.
    rows.push_back({"1208" + twoDigits(sequence++), std::string(group.key) + "_depreciation",
                    "accumulated_depreciation", "Accumulated depreciation \u2014 " + english,
                    "مجمع " + std::string(kDepreciationWordV1) + " " + group.arabic, false,
                    "non_current_assets", "", "", true});
  }
  return rows;
}

std::vector<NodeRow> adminRows() {
  std::vector<NodeRow> rows;
  int sequence = 1;
  for (const AdminLedger& ledger : kAdminLedgers) {
    rows.push_back({"53" + twoDigits(sequence++), ledger.key, "administrative_expenses",
                    ledger.english, ledger.arabic, false, "administrative_expenses"});
  }
  return rows;
}

// Joins the handwritten and generated rows into the full list of 110 nodes, 7 of them optional. A
// row may follow its parent at any distance but must not precede it. Numbers need not ascend, so
// 1112 may stand before 1101.
std::vector<NodeRow> templateRows() {
  // Cash, banks and wallets are groups, so their posting roles sit on a control ledger beneath
  // each of them; assertChartTemplate refuses a posting role on a group.
  std::vector<NodeRow> rows = {
      {"1", "assets", "", "Assets", "الأصول", true, ""},
      {"11", "current_assets", "assets", "Current assets", "الأصول المتداولة", true,
       "current_assets"},
      {"1112", "landed_cost_clearing", "current_assets", "Landed cost clearing",
       "حساب وسيط لتكاليف الشراء المحمّلة", false, "current_assets", "", "", false, true},
      {"1113", "unbilled_receivables", "current_assets", "Unbilled receivables",
       "ذمم مدينة غير مفوترة", false, "current_assets", "", "", false, true},
      {"1101", "cash", "current_assets", "Cash on hand", "النقدية في الصندوق", true,
       "current_assets"},
      {"110101", "cash_control", "cash", "Cash control account", "حساب مراقبة الصندوق", false,
       "current_assets", "cash_on_hand"},
      {"1102", "banks", "current_assets", "Bank accounts", "الحسابات المصرفية", true,
       "current_assets"},
      {"110201", "bank_control", "banks", "Bank control account", "حساب مراقبة المصارف", false,
       "current_assets", "bank_account"},
      {"1103", "wallets", "current_assets", "Electronic wallet balances",
       "أرصدة المحافظ الإلكترونية", true, "current_assets"},
      {"110301", "wallet_control", "wallets", "Wallet control account", "حساب مراقبة المحافظ",
       false, "current_assets", "wallet_account"},
      {"1104", "trade_receivables", "current_assets", "Trade receivables \u2014 customers",
       "المدينون \u2014 العملاء", false, "current_assets", "accounts_receivable"},
      {"1105", "notes_receivable", "current_assets", "Notes receivable", "أوراق القبض", false,
       "current_assets"},
      {"1106", "other_receivables", "current_assets", "Other receivables", "ذمم مدينة أخرى", false,
       "current_assets"},
      {"1107", "supplier_advances", "current_assets", "Advances to suppliers",
       "دفعات مقدمة للموردين", false, "current_assets"},
      {"1108", "prepaid_expenses", "current_assets", "Prepaid expenses", "مصروفات مدفوعة مقدماً",
       false, "current_assets"},
      {"1109", "inventory", "current_assets", "Merchandise inventory", "مخزون البضاعة", false,
       "current_assets", "", "inventory"},
      {"1110", "recoverable_taxes", "current_assets", "Recoverable taxes", "ضرائب قابلة للاسترداد",
       false, "current_assets", "", "", false, true},
      {"1111", "receivable_allowance", "current_assets", "Allowance for receivable losses",
       "مخصص خسائر الذمم المدينة", false, "current_assets", "", "", true},
      {"12", "non_current_assets", "assets", "Non-current assets", "الأصول غير المتداولة", true,
       "non_current_assets"},
  };
  // The asset rows hang under non_current_assets, the last row above, so they cannot move ahead of
  // it.
  for (const NodeRow& row : assetRows())
    rows.push_back(row);
  // Key and posting role are independent: trade_payables carries accounts_payable, and the role,
  // not the key, then becomes the account code.
  const std::vector<NodeRow> rest = {
      {"1209", "intangibles", "non_current_assets", "Intangible assets", "الأصول غير الملموسة",
       true, "non_current_assets"},
      {"120901", "software", "intangibles", "Software and licences", "البرمجيات والتراخيص", false,
       "non_current_assets"},
      {"1210", "accumulated_amortisation", "non_current_assets", "Accumulated amortisation",
       "مجمع الإطفاء", false, "non_current_assets", "", "", true},
      {"1211", "long_term_receivables", "non_current_assets", "Long-term receivables",
       "ذمم مدينة طويلة الأجل", false, "non_current_assets"},
      {"2", "liabilities", "", "Liabilities", "الخصوم", true, ""},
      {"21", "current_liabilities", "liabilities", "Current liabilities", "الخصوم المتداولة", true,
       "current_liabilities"},
      {"2101", "trade_payables", "current_liabilities", "Trade payables \u2014 suppliers",
       "الدائنون \u2014 الموردون", false, "current_liabilities", "accounts_payable"},
      {"2191", "goods_received_not_invoiced", "current_liabilities", "Goods received not invoiced",
       "بضاعة مستلمة غير مفوترة", false, "current_liabilities", "", "", false, true},
      {"2102", "notes_payable", "current_liabilities", "Notes payable", "أوراق الدفع", false,
       "current_liabilities"},
      {"2103", "other_payables", "current_liabilities", "Other payables", "ذمم دائنة أخرى", false,
       "current_liabilities"},
      {"2104", "accrued_expenses", "current_liabilities", "Accrued expenses", "مصروفات مستحقة",
       false, "current_liabilities"},
      {"2105", "customer_advances", "current_liabilities", "Advances from customers", "سلف العملاء",
       false, "current_liabilities"},
      {"2106", "taxes_payable", "current_liabilities", "Taxes payable", "ضرائب مستحقة الدفع", false,
       "current_liabilities", "", "", false, true},
      {"2107", "short_term_borrowings", "current_liabilities", "Short-term borrowings",
       "قروض قصيرة الأجل", false, "current_liabilities"},
      {"22", "non_current_liabilities", "liabilities", "Non-current liabilities",
       "الخصوم غير المتداولة", true, "non_current_liabilities"},
      {"2201", "long_term_borrowings", "non_current_liabilities", "Long-term borrowings",
       "قروض طويلة الأجل", false, "non_current_liabilities"},
      {"3", "equity", "", "Equity", "حقوق الملكية", true, "equity"},
      {"31", "capital", "equity", "Capital", "رأس المال", true, "equity"},
      {"3101", "capital_general", "capital", "Contributed capital", "رأس المال المدفوع", false,
       "equity"},
      {"32", "drawings", "equity", "Owner and partner drawings", "مسحوبات المالك والشركاء", true,
       "equity", "", "", true},
      {"3201", "drawings_general", "drawings", "Drawings", "المسحوبات", false, "equity", "", "",
       true},
      {"33", "retained_earnings", "equity", "Retained earnings (accumulated losses)",
       "الأرباح المحتجزة", false, "equity"},
      {"34", "reserves", "equity", "Reserves", "الاحتياطيات", true, "equity"},
      {"3401", "general_reserve", "reserves", "General reserve", "الاحتياطي العام", false,
       "equity"},
      {"39", "opening_clearing", "equity", "Opening balance clearing",
       "حساب تسوية الأرصدة الافتتاحية", false, "opening_clearing", "opening_balance_equity"},
      {"4", "income", "", "Income", "الإيرادات", true, ""},
      {"41", "sales", "income", "Sales revenue", "إيرادات المبيعات", true, "sales"},
      {"4101", "merchandise_sales", "sales", "Merchandise sales", "مبيعات البضاعة", false, "sales",
       "sales_revenue"},
      {"42", "sales_returns", "income", "Sales returns and allowances", "مردودات ومسموحات المبيعات",
       false, "sales_returns", "", "", true},
      {"43", "sales_discounts", "income", "Sales discounts", "الخصم المسموح به", false,
       "sales_discounts", "discount_allowed", "", true},
      {"44", "service_income", "income", "Service revenue", "إيرادات الخدمات", false,
       "service_income"},
      {"45", "other_income", "income", "Other income", "إيرادات أخرى", false, "other_income",
       "other_income"},
      {"46", "fx_gains", "income", "Foreign exchange gains", "أرباح فروقات أسعار الصرف", true,
       "fx_gains"},
      {"4601", "realized_fx_gains", "fx_gains", "Realized foreign exchange gains",
       "أرباح فروقات صرف محققة", false, "fx_gains", "realized_fx_gain"},
      {"5", "expenses", "", "Costs and expenses", "التكاليف والمصروفات", true, ""},
      {"51", "cost_of_sales", "expenses", "Cost of goods sold", "تكلفة المبيعات", true,
       "cost_of_sales"},
      {"5101", "merchandise_cost", "cost_of_sales", "Cost of merchandise sold",
       "تكلفة البضاعة المباعة", false, "cost_of_sales", "", "cost_of_sales"},
      {"52", "selling_expenses", "expenses", "Selling and distribution expenses",
       "مصروفات البيع والتوزيع", true, "selling_expenses"},
      {"5201", "sales_delivery", "selling_expenses", "Sales delivery", "مصروفات توصيل المبيعات",
       false, "selling_expenses"},
      {"5202", "advertising", "selling_expenses", "Advertising and marketing",
       "الدعاية والإعلان والتسويق", false, "selling_expenses"},
      {"5203", "sales_commissions", "selling_expenses", "Sales commissions", "عمولات المبيعات",
       false, "selling_expenses"},
      {"53", "administrative_expenses", "expenses", "General and administrative expenses",
       "المصروفات العمومية والإدارية", true, "administrative_expenses"},
      {"5312", "purchased_services", "administrative_expenses", "Purchased services",
       "خدمات مشتراة", false, "administrative_expenses", "", "", false, true},
  };
  // This insert brings in administrative_expenses, the parent of the rows from adminRows, so those
  // have to come after it.
  rows.insert(rows.end(), rest.begin(), rest.end());
  for (const NodeRow& row : adminRows())
    rows.push_back(row);
  // Settlement_rounding is both a node key and a posting role here; seedSettlementRoundingAccount
  // searches by the role.
  const std::vector<NodeRow> expenses = {
      {"54", "finance_costs", "expenses", "Finance costs and bank charges",
       "تكاليف التمويل والعمولات المصرفية", true, "finance_costs"},
      {"5401", "bank_charges", "finance_costs", "Bank charges", "العمولات المصرفية", false,
       "finance_costs"},
      {"5402", "currency_conversion_fees", "finance_costs", "Currency conversion fees",
       "رسوم تحويل العملات", false, "finance_costs", "currency_conversion_fee"},
      {"5403", "financing_costs", "finance_costs", "Financing costs", "تكاليف التمويل", false,
       "finance_costs"},
      {"55", "fx_losses", "expenses", "Foreign exchange losses", "خسائر فروقات أسعار الصرف", true,
       "fx_losses"},
      {"5501", "realized_fx_losses", "fx_losses", "Realized foreign exchange losses",
       "خسائر فروقات صرف محققة", false, "fx_losses", "realized_fx_loss"},
      {"56", "inventory_losses", "expenses", "Inventory losses and write-downs",
       "خسائر المخزون وتخفيض قيمته", true, "inventory_losses"},
      {"5601", "inventory_shrinkage", "inventory_losses", "Inventory shortages and damage",
       "عجز المخزون وتلفه", false, "inventory_losses", "", "inventory_loss"},
      {"5602", "inventory_write_downs", "inventory_losses", "Inventory write-downs",
       "تخفيض قيمة المخزون", false, "inventory_losses", "", "inventory_write_down"},
      {"57", "other_expenses", "expenses", "Other expenses", "مصروفات أخرى", true,
       "other_expenses"},
      {"5701", "miscellaneous_expenses", "other_expenses", "Miscellaneous expenses",
       "مصروفات متنوعة", false, "other_expenses", "other_expense"},
      {"5702", "settlement_rounding", "other_expenses", "Settlement rounding differences",
       "فروقات تقريب التسويات", false, "other_expenses", "settlement_rounding"},
      {"58", "purchase_transition", "expenses", "Transitional purchase accounts",
       "حسابات المشتريات الوسيطة", true, "purchase_transition"},
      {"5803", "inward_freight", "purchase_transition", "Inward freight", "مصاريف نقل المشتريات",
       false, "purchase_transition", "", "", false, true},
      {"5801", "purchase_holding", "purchase_transition", "Purchase holding", "حساب وسيط للمشتريات",
       false, "purchase_transition", "purchase_holding"},
      {"5802", "purchase_discounts", "purchase_transition", "Purchase discounts", "الخصم المكتسب",
       false, "purchase_transition", "discount_earned", "", true},
  };
  rows.insert(rows.end(), expenses.begin(), expenses.end());
  return rows;
}

// Category, normal balance and system role follow from the roots and flags.
ChartTemplate buildVersion1() {
  ChartTemplate chart;
  chart.key = std::string(kGeneralTradingKey);
  chart.version = 1;
  chart.names = {{"en", "General trading business"}, {"ar", "نشاط تجاري عام"}};
  chart.inventoryBasis = "perpetual";
  // Only roots take their category from this table, by key. A root with any other key makes at()
  // throw std::out_of_range.
  const std::map<std::string, std::string> rootCategories = {{"assets", "asset"},
                                                             {"liabilities", "liability"},
                                                             {"equity", "equity"},
                                                             {"income", "revenue"},
                                                             {"expenses", "expense"}};
  // Holds the category of each node handled so far, so looking up the direct parent is enough at
  // any depth: buildings_cost gets asset from buildings, which got it from non_current_assets,
  // which got it from assets. A row placed before its parent would throw std::out_of_range.
  std::map<std::string, std::string> categoryOf;
  for (const NodeRow& row : templateRows()) {
    ChartNode node = nodeFromRow(row);
    node.category = node.parentKey ? categoryOf.at(*node.parentKey) : rootCategories.at(node.key);
    node.normalBalance = std::string(accountNormalBalance(node.category, node.contra));
    // Recorded before the node is moved into the vector, after which its strings can no longer be
    // relied on.
    categoryOf[node.key] = node.category;
    chart.nodes.push_back(std::move(node));
  }
  return chart;
}

// Works from left to right and resumes after the inserted text, so a replacement that contains the
// search text is not processed again. The text in from must not be empty: an empty text is found
// at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t position = text.find(from); position != std::string::npos;
       position = text.find(from, position + to.size()))
    text.replace(position, from.size(), to);
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Starts from a newly built version 1 and leaves keys, numbers, roles and categories as they are.
// An account stored under version 1 therefore has the same code and sync id in version 2.
ChartTemplate buildVersion2() {
  ChartTemplate chart = buildVersion1();
  chart.version = 2;
  // Version 3 inherits this value. assertChartTemplate requires it to lie between 1 and the
  // template's version.
  chart.syncVersion = 1;
  const std::map<std::string, LocalizedNames> legacyControls = {
      {"cash_control", {{"en", "Legacy cash balances"}, {"ar", "أرصدة الصندوق السابقة"}}},
      {"bank_control", {{"en", "Legacy bank balances"}, {"ar", "أرصدة المصارف السابقة"}}},
      {"wallet_control", {{"en", "Legacy wallet balances"}, {"ar", "أرصدة المحافظ السابقة"}}},
  };
  for (ChartNode& node : chart.nodes) {
    if (const auto found = legacyControls.find(node.key); found != legacyControls.end()) {
      node.names = found->second;
      // This behaviour is accepted on ledgers only, which these three control accounts are.
      node.treeBehavior = std::string(kTreeHideWhenUnused);
    }
  }
  // Looks for groups with a child named after them, which are the seven fixed-asset groups.
  // Buildings is set to collapse, and its ledger buildings_cost changes from "Buildings at cost"
  // to "Buildings", with the Arabic name copied too. Comparing parentKey as well keeps a node with
  // a matching key elsewhere in the tree from being taken for the child.
  for (ChartNode& group : chart.nodes) {
    if (!group.isGroup())
      continue;
    for (ChartNode& child : chart.nodes) {
      if (child.key == group.key + "_cost" && child.parentKey == group.key) {
        group.treeBehavior = std::string(kTreeCollapseSingleChild);
        child.names = group.names;
      }
    }
  }
  return chart;
}

// Changes only Arabic names and the version number on top of version 2, so account codes and sync
// ids stay the same.
ChartTemplate buildVersion3() {
  ChartTemplate chart = buildVersion2();
  chart.version = 3;
  const std::map<std::string, std::string> revisedArabic = {
      {"trade_receivables", "الذمم المدينة التجارية \u2014 العملاء"},
      {"customer_advances", "دفعات مقدمة من العملاء"},
      {"accumulated_depreciation", "مجمع الإهلاك"},
      {"depreciation_expense", "مصروف الإهلاك"},
      {"retained_earnings", "الأرباح المحتجزة (الخسائر المتراكمة)"},
  };
  for (ChartNode& node : chart.nodes) {
    if (const auto found = revisedArabic.find(node.key); found != revisedArabic.end())
      node.names["ar"] = found->second;
    // Covers the six generated ledgers such as buildings_depreciation. The key
    // accumulated_depreciation ends the same way, but its name has just been replaced and no
    // longer contains the old word, so nothing more happens to it. depreciation_expense lacks the
    // suffix and depends on its entry in the table above.
    if (endsWith(node.key, "_depreciation"))
      replaceAll(node.names["ar"], kDepreciationWordV1, kDepreciationWordV3);
  }
  return chart;
}

// Marked noreturn so that getChartTemplate can end with this call although it has no reference to
// return.
[[noreturn]] void invalid(const std::string& text) {
  throw ChartTemplateError(text);
}

}  // namespace

// Built on the first call and shared afterwards; C++ makes concurrent first calls wait for a
// single initialisation. Node pointers taken from the template therefore stay usable after the
// caller returns.
const ChartTemplate& generalTradingV1() {
  static const ChartTemplate chart = buildVersion1();
  return chart;
}

const ChartTemplate& generalTradingV2() {
  static const ChartTemplate chart = buildVersion2();
  return chart;
}

const ChartTemplate& generalTradingV3() {
  static const ChartTemplate chart = buildVersion3();
  return chart;
}

// Holds pointers to the static templates, not copies. A version has to stay listed while any
// workspace has it installed, since getChartTemplate searches this list alone.
const std::vector<const ChartTemplate*>& chartTemplates() {
  static const std::vector<const ChartTemplate*> templates{&generalTradingV1(), &generalTradingV2(),
                                                           &generalTradingV3()};
  return templates;
}

// Decides which version a newly installed chart gets. Pointing it at another version upgrades
// nothing already installed, because provisionChartTemplate rejects a different version over an
// existing chart.
const ChartTemplate& defaultChartTemplate() {
  return generalTradingV3();
}

// Key and version must both match, with no fallback to a neighbouring version. Version 4 of the
// general trading key throws ChartTemplateError, and the text ends in @4.
const ChartTemplate& getChartTemplate(std::string_view key, int version) {
  for (const ChartTemplate* chart : chartTemplates()) {
    if (chart->key == key && chart->version == version)
      return *chart;
  }
  invalid("Unsupported chart template " + std::string(key) + "@" + std::to_string(version));
}

// The argument is ignored, so any country gets the default template as its single choice.
std::vector<const ChartTemplate*> getChartTemplateChoices(std::string_view /*country*/) {
  return {&defaultChartTemplate()};
}

// The posting role takes precedence over the node key: cash_control is stored as cash_on_hand, the
// code seedBaseAccounts also uses, while its parent group gets a chart: code ending in :cash. The
// version is not included, so the versions share their accounts. Stored rows are found by this
// text, so its form must stay stable.
std::string chartAccountCode(const ChartTemplate& chart, const ChartNode& node) {
  if (node.postingRole)
    return *node.postingRole;
  return "chart:" + chart.key + ":" + node.key;
}

// Makes the same choice as chartAccountCode, so cash_control gives acct-cash_on_hand. It uses no
// database id, so a given node has the same sync id in each workspace.
std::string chartAccountSyncId(const ChartTemplate& chart, const ChartNode& node) {
  if (node.postingRole)
    return "acct-" + *node.postingRole;
  return "coa-" + chart.key + "-" + node.key;
}

// In the built-in templates four ledgers return a role and the other nodes return nothing.
std::optional<std::string> getChartSystemRole(const ChartTemplate& /*chart*/,
                                              const ChartNode& node) {
  return node.systemRole;
}

// Checks the nodes in one pass, in list order, and throws at the first violation. seen holds only
// nodes that have passed, so a parent must stand earlier in the list, which also rules out cycles.
// Whether the required posting roles and system roles are present is checked by
// assertRequiredPostingRoles and systemRoleNodes.
void assertChartTemplate(const ChartTemplate& chart) {
  // An unset syncVersion is accepted. For a version 2 template, values 1 and 2 pass while 0 and 3
  // fail.
  if (chart.key.empty() || chart.version < 1 ||
      (chart.syncVersion && (*chart.syncVersion < 1 || *chart.syncVersion > chart.version)))
    invalid("Invalid chart template identity");
  // Keys become part of account codes and sync ids, and this pattern keeps out the colon and
  // hyphen that act as separators there.
  static const std::regex keyPattern("^[a-z][a-z0-9_]*$");
  static const std::regex numberPattern("^[0-9]+$");
  std::map<std::string, const ChartNode*> seen;
  std::set<std::string> numbers;
  std::set<std::string> rootCategories;
  std::set<std::string> postingRoles;
  for (const ChartNode& node : chart.nodes) {
    // A missing locale and an empty name both give an empty text, so one test covers both.
    const auto name = [&](const char* locale) {
      const auto found = node.names.find(locale);
      return found == node.names.end() ? std::string() : found->second;
    };
    // The category is tested before the balance, since accountNormalBalance would return credit
    // for an unknown category instead of failing.
    if (!std::regex_match(node.key, keyPattern) || seen.count(node.key) ||
        !std::regex_match(node.number, numberPattern) || numbers.count(node.number) ||
        name("en").empty() || name("ar").empty() || !isAccountCategory(node.category) ||
        (node.kind != "group" && node.kind != "ledger") ||
        node.normalBalance != accountNormalBalance(node.category, node.contra))
      invalid("Invalid chart node " + node.key);
    // A child shares its parent's category, so a whole branch has the category of its root. Below
    // an optional parent only optional nodes are allowed, because a required child would otherwise
    // be installed without its parent's account.
    if (node.parentKey) {
      const auto parent = seen.find(*node.parentKey);
      if (parent == seen.end() || !parent->second->isGroup() ||
          parent->second->category != node.category || (parent->second->optional && !node.optional))
        invalid("Invalid chart parent for " + node.key);
    } else if (!node.isGroup() || node.optional || rootCategories.count(node.category)) {
      // A root must be a required group, and the only one of its category. attachOrphansToRoots
      // depends on this to have one target per category.
      invalid("Invalid chart root: " + node.key);
    } else {
      rootCategories.insert(node.category);
    }
    // A posting role becomes the account code, so two nodes with the same role would end up in one
    // account. Groups cannot carry one, nor can optional nodes, which are not installed by
    // default.
    if (node.postingRole &&
        (postingRoles.count(*node.postingRole) || node.isGroup() || node.optional))
      invalid("Invalid chart posting role " + *node.postingRole);
    if (node.postingRole)
      postingRoles.insert(*node.postingRole);
    // An unset behaviour is valid; upsertNodeAccount then stores 'standard' for a new account.
    // Hiding is for ledgers only, and collapsing is for groups that have a parent.
    if (node.treeBehavior) {
      const std::string& behavior = *node.treeBehavior;
      const bool known = behavior == kTreeStandard || behavior == kTreeHideWhenUnused ||
                         behavior == kTreeCollapseSingleChild;
      if (!known || (behavior == kTreeHideWhenUnused && node.isGroup()) ||
          (behavior == kTreeCollapseSingleChild && (!node.isGroup() || !node.parentKey)))
        invalid("Invalid chart tree behavior " + node.key);
    }
    // Added after the checks, so a node naming itself as parent is not found. The stored pointers
    // hold because chart.nodes does not change during the loop.
    seen[node.key] = &node;
    numbers.insert(node.number);
  }
  // Each root added a different category, so five entries mean exactly five roots. An empty node
  // list also fails here.
  if (rootCategories.size() != 5)
    invalid("Chart template must contain five economic roots");
}

}  // namespace kestrova::app
