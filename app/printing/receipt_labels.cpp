#include "app/printing/receipt_labels.h"

namespace kestrova::app {
namespace {

constexpr ReceiptLabels kEnglish{
    .sale = "Sale receipt",
    .refund = "Refund receipt",
    .draft = "Draft sale — not confirmed",
    .test = "TEST RECEIPT — no financial transaction",
    .original = "Original receipt",
    .subtotal = "Subtotal",
    .total = "Total",
    .received = "Payment received",
    .planned = "Tendered amount",
    .remaining = "Remaining amount",
    .change = "Change",
    .discount = "Discount",
    .item = "Item",
    .quantity = "Qty",
    .unitPrice = "Price",
    .paymentDifference = "Payment difference",
    .exchangeRate = "Exchange rate",
    .refunded = "Refunded",
    .connectionTest = "Printer connection test",
    .copy = "COPY — reprint",
};

constexpr ReceiptLabels kArabic{
    .sale = "إيصال بيع",
    .refund = "إيصال استرداد",
    .draft = "مسودة بيع — غير مؤكدة",
    .test = "إيصال تجريبي — لا توجد معاملة مالية",
    .original = "الإيصال الأصلي",
    .subtotal = "المجموع الفرعي",
    .total = "الإجمالي",
    .received = "المبلغ المستلم",
    .planned = "المبلغ المقدم",
    .remaining = "المبلغ المتبقي",
    .change = "الباقي",
    .discount = "الخصم",
    .item = "الصنف",
    .quantity = "الكمية",
    .unitPrice = "السعر",
    .paymentDifference = "فرق الدفع",
    .exchangeRate = "سعر الصرف",
    .refunded = "المبلغ المسترد",
    .connectionTest = "اختبار اتصال الطابعة",
    .copy = "نسخة — إعادة طباعة",
};

}  // namespace

const ReceiptLabels& receiptLabels(std::string_view locale) {
  const bool arabic = locale.substr(0, 2) == "ar" && (locale.size() == 2 || locale[2] == '-');
  return arabic ? kArabic : kEnglish;
}

}  // namespace kestrova::app
