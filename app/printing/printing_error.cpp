#include "app/printing/printing_error.h"

#include <array>

namespace kestrova::app {
namespace {

struct PrintingText {
  std::string_view key;
  std::string_view english;
  std::string_view arabic;
};

// Texts of the keys the business side raises. The host's own printing codes keep their host texts.
constexpr std::array<PrintingText, 19> kPrintingTexts{{
    {"printing.font_unavailable",
     "The app could not load its printing fonts. Restart or update the app, then try again.",
     "تعذر على التطبيق تحميل خطوط الطباعة. أعد تشغيل التطبيق أو حدّثه، ثم حاول مرة أخرى."},
    {"printing.render_failed", "The document could not be rendered.",
     "تعذر تجهيز المستند للطباعة."},
    {"printing.incompatible_media",
     "Choose paper compatible with the document type and printer dimensions.",
     "اختر ورقًا يناسب نوع المستند وأبعاد الطابعة."},
    {"printing.receipt_too_long",
     "The document exceeds the supported print length. It was not sent or truncated.",
     "المستند أطول من طول الطباعة المدعوم. لم يُرسل ولم يُقتطع."},
    {"printing.invoice_too_long",
     "The invoice is too long for a receipt roll. Print it on a page printer instead.",
     "الفاتورة أطول من أن تُطبع على لفافة إيصالات. اطبعها على طابعة صفحات."},
    {"printing.invalid_document", "The saved document cannot be printed.",
     "لا يمكن طباعة المستند المحفوظ."},
    {"printing.invalid_configuration",
     "Select a printer and enter valid paper dimensions and margins.",
     "اختر طابعة وأدخل أبعاد ورق وهوامش صحيحة."},
    {"barcodes.setupRequired", "Set up the label stock of this printer before printing labels.",
     "اضبط ورق الملصقات لهذه الطابعة قبل طباعة الملصقات."},
    {"barcodes.invalidSelection", "Choose between 1 and 12 rows of labels for one print job.",
     "اختر من صف واحد إلى 12 صفًا من الملصقات لمهمة الطباعة الواحدة."},
    {"barcodes.invalidBarcode",
     "A selected barcode contains characters that Code 128 cannot print. Use a printable Latin or "
     "numeric identifier.",
     "يحتوي باركود محدد على أحرف لا يمكن طباعتها بترميز Code 128. استخدم معرّفًا لاتينيًا أو "
     "رقميًا قابلًا للطباعة."},
    {"barcodes.barcodeTooWide", "The barcode is too wide for the label. Use a wider label.",
     "الباركود أعرض من الملصق. استخدم ملصقًا أعرض."},
    {"barcodes.priceTooWide", "The price is too wide for the label. Use a wider label.",
     "السعر أعرض من الملصق. استخدم ملصقًا أعرض."},
    {"barcodes.nameTooTall", "The product name does not fit on the label. Use a larger label.",
     "اسم المنتج لا يتسع على الملصق. استخدم ملصقًا أكبر."},
    {"barcodes.printTooTall", "The print height is larger than the label allows.",
     "ارتفاع الطباعة أكبر مما يسمح به الملصق."},
    {"barcodes.printTooShort", "The print height is too small for the label's text and barcode.",
     "ارتفاع الطباعة أصغر من أن يتسع لنص الملصق والباركود."},
    {"barcodes.pdfTooLarge", "The labels are too many for one document. Print fewer rows.",
     "الملصقات أكثر من أن تتسع في مستند واحد. اطبع صفوفًا أقل."},
    {"printing.invalid_attempt", "The print request is invalid.", "طلب الطباعة غير صالح."},
    {"printing.unavailable", "Printing is not available here: open the app on this computer.",
     "الطباعة غير متاحة هنا: افتح التطبيق على هذا الحاسوب."},
    {"printing.printer_busy",
     "Another document is being submitted to this printer. Wait for its outcome.",
     "يجري إرسال مستند آخر إلى هذه الطابعة. انتظر نتيجته."},
}};

const PrintingText* findText(std::string_view key) {
  for (const PrintingText& text : kPrintingTexts) {
    if (text.key == key)
      return &text;
  }
  return nullptr;
}

std::string messageFor(std::string_view key) {
  const PrintingText* text = findText(key);
  return text ? std::string(text->english) : std::string("The document could not be printed.");
}

}  // namespace

PrintingError::PrintingError(std::string_view key) : AppError(messageFor(key), std::string(key)) {}

std::string_view printingErrorText(std::string_view key) {
  const PrintingText* text = findText(key);
  return text ? text->english : std::string_view();
}

std::string_view printingErrorArabicText(std::string_view key) {
  const PrintingText* text = findText(key);
  return text ? text->arabic : std::string_view();
}

}  // namespace kestrova::app
