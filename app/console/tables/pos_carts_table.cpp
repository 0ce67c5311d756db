// pos-carts.*: the sell workspace of the session open on this installation: its selected cart,
// saving it, the cart discount, holding and resuming sales, the list of held sales, copying a
// restored cart, and the catalogue with its categories.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/pos_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/pos/pos_cart_summary.h"
#include "app/domain/pos/pos_carts.h"
#include "app/domain/pos/pos_sell_workspace.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "pos-carts";

// A cart answered to the screen carries its figures (totals and line amounts with names).
Json withCartSummary(TransactionContext& tx, Json answer) {
  if (answer.is_object() && answer.contains("cart") && answer["cart"].is_object() &&
      answer["cart"].contains("content"))
    answer["summary"] = posCartSummary(tx, answer["cart"]["content"]);
  return answer;
}

OperationDefinition cartOperation(
    const std::string& name, std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&, const PosContext&)> run,
    OperationKind kind = OperationKind::Write) {
  return OperationDefinition{
      std::string(kKey) + "." + name, manifestPermission("pos-receipts", "sell"), kind,
      std::move(arguments),
      [run = std::move(run)](const Arguments& args, const OperationCall& call) {
        return withCartSummary(call.transaction, run(args, call, posContextOf(call)));
      }};
}

PosCartRef cartRef(const Arguments& args) {
  return {args.text("cartId"), args.integer("revision")};
}

}  // namespace

ModuleTable posCartsTable() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "pos";
  // The cart, and what the sell screen shows beside it (the workspace answer's settings and
  // figures).
  resource.fields = {required(field("cartId", FieldKind::Text)),
                     required(field("revision", FieldKind::Integer)),
                     field("content", FieldKind::Object),
                     readOnly(recordOnly(field("baseCurrency", FieldKind::Currency))),
                     readOnly(recordOnly(field("rateDate", FieldKind::Date))),
                     readOnly(recordOnly(rate(field("saleRate", FieldKind::Number)))),
                     readOnly(recordOnly(choice("cardSize", {"small", "medium", "large"}))),
                     readOnly(recordOnly(choice("productAppearance", {"images", "colors"}))),
                     readOnly(recordOnly(field("categoriesEnabled", FieldKind::Boolean))),
                     readOnly(recordOnly(field("heldSales", FieldKind::Integer)))};
  resource.listColumns = {"cartId", "revision"};
  resource.actions = {"load",
                      "save",
                      "discount",
                      "hold",
                      "resume",
                      "held",
                      "catalog",
                      "customers",
                      "stock-check",
                      "switch-price-list",
                      "select-customer",
                      "categories",
                      "copy-restored"};
  const std::vector<ArgumentDefinition> selected = {
      required(field("cartId", FieldKind::Text)), required(field("revision", FieldKind::Integer))};
  const auto with = [&](std::vector<ArgumentDefinition> more) {
    std::vector<ArgumentDefinition> all = selected;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      cartOperation("load", {},
                    [](const Arguments&, const OperationCall& call, const PosContext& context) {
                      return loadPosCheckoutWorkspace(call.transaction, context, call.services);
                    }),
      cartOperation(
          "save", with({required(field("content", FieldKind::Object))}),
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return savePosWorkspaceCart(call.transaction, context, cartRef(args),
                                        args.value("content"), call.services);
          }),
      cartOperation(
          "discount", with({required(field("discountMinor", FieldKind::Integer))}),
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return discountPosWorkspaceCart(call.transaction, context, cartRef(args),
                                            args.integer("discountMinor"), call.services);
          }),
      cartOperation(
          "hold", selected,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return holdPosWorkspaceCart(call.transaction, context, cartRef(args), call.services);
          }),
      cartOperation(
          "resume",
          with({required(field("heldCartId", FieldKind::Text)),
                field("holdCurrent", FieldKind::Boolean)}),
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return resumePosHeldSale(call.transaction, context, cartRef(args),
                                     args.text("heldCartId"), args.boolean("holdCurrent", false),
                                     call.services);
          }),
      cartOperation(
          "held", {field("text", FieldKind::Text), field("page", FieldKind::Integer)},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return listPosHeldSales(call.transaction, context,
                                    args.optionalText("text").value_or(""),
                                    static_cast<int>(std::clamp<int64_t>(
                                        args.optionalInteger("page").value_or(1), 1, 1000000)));
          },
          OperationKind::Read),
      cartOperation(
          "select-customer", with({field("customerSyncId", FieldKind::Text)}),
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return selectPosCartCustomer(call.transaction, context, cartRef(args),
                                         args.optionalText("customerSyncId"), call.services);
          }),
      cartOperation(
          "switch-price-list", with({field("priceListSyncId", FieldKind::Text)}),
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return switchPosCartPriceList(call.transaction, context, cartRef(args),
                                          args.optionalText("priceListSyncId"), call.services);
          }),
      cartOperation(
          "catalog",
          {field("text", FieldKind::Text), field("barcode", FieldKind::Boolean),
           field("page", FieldKind::Integer), field("category", FieldKind::Text),
           field("priceListSyncId", FieldKind::Text), field("returnedItems", FieldKind::Boolean)},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            PosCatalogSearch search;
            search.text = args.optionalText("text").value_or("");
            search.barcode = args.boolean("barcode", false);
            search.page = static_cast<int>(
                std::clamp<int64_t>(args.optionalInteger("page").value_or(1), 1, 1000000));
            search.category = args.optionalText("category").value_or(kPosCategoryAll);
            search.priceListSyncId = args.optionalText("priceListSyncId");
            search.returnedItems = args.boolean("returnedItems", false);
            return searchPosCatalog(call.transaction, context, search, call.services);
          },
          OperationKind::Read),
      cartOperation(
          "categories", {},
          [](const Arguments&, const OperationCall& call, const PosContext& context) {
            return listPosCatalogCategories(call.transaction, context);
          },
          OperationKind::Read),
      cartOperation(
          "copy-restored", {required(field("restoredCartId", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return copySelectedRestoredCart(call.transaction, context, args.text("restoredCartId"),
                                            call.services);
          }),
      cartOperation(
          "customers", {field("text", FieldKind::Text), field("page", FieldKind::Integer)},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return searchPosCustomers(call.transaction, context,
                                      args.optionalText("text").value_or(""),
                                      static_cast<int>(std::clamp<int64_t>(
                                          args.optionalInteger("page").value_or(1), 1, 1000000)));
          },
          OperationKind::Read),
      cartOperation(
          "stock-check", {required(field("content", FieldKind::Object))},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return checkPosCartStock(call.transaction, context, args.value("content"),
                                     call.services);
          },
          OperationKind::Read),
  };
  return table;
}

}  // namespace kestrova::app
