// Fuzzes what printing reads: the layouts file (layouts and their picture slots) and the paper
// and print sizes kept in the preferences (an XML property list). The same bytes go to both
// readers. Any input is read or refused without crashing, and every layout answers the
// geometry the print window asks for: slots on sheets of the sizes read, pictures of those
// sizes centred in them, whether a size fits a layout, and the printer's page for a sheet.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <QRectF>
#include <QSizeF>

#include "Application/Printing/PaperInfo.h"
#include "Application/Printing/PrintLayout.h"
#include "Common/XML/XMLFrameManager.h"
#include "Platform/Log.h"
#include "Platform/Value.h"

namespace {

using namespace vistel;

std::vector<QSizeF> sizesOf(std::string_view input)
{
    std::vector<QSizeF> sizes {{0, 0}, {4, 6}, {8.27, 11.69}};
    const std::optional<Value> value = Value::fromXmlPropertyList(input);
    if (!value)
        return sizes;
    if (value->isArray()) {
        for (const PaperInfo& paper : PaperInfo::listFromArray(*value)) {
            sizes.push_back(paper.paperSize);
            (void)PaperInfo::loadFromDictionary(paper.serrializeToDictionary());
        }
    } else {
        sizes.push_back(SizeExtensions::loadFromDictionary(*value));
        (void)PaperInfo::loadFromDictionary(*value);
    }
    return sizes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const ScopedLogCapture quiet; // every slot's rectangle is logged
    static const bool registered = (ZOVPrintLayout::registerWrapperClass(), true);
    (void)registered;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::vector<QSizeF> sizes = sizesOf(input);
    for (const QSizeF& sheet : sizes) {
        (void)pageLayoutForDocumentSize(sheet);
        (void)SizeExtensions::compareSizes(sheet, sizes.front());
        (void)SizeExtensions::loadFromDictionary(SizeExtensions::serrializeToDictionary(sheet));
    }

    XMLFrameManager layouts;
    if (layouts.ReadXMLData(input, "layouts") != XMLResult::Done)
        return 0;
    const Ref<XMLNodeEnumerator> entries = layouts.getXMLNodeEnumerator(XMLNodeType::PrintLayout);
    while (entries) {
        const Ref<XMLNode> node = entries->nextObject();
        if (!node)
            break;
        auto* layout = dynamic_cast<ZOVPrintLayout*>(node.get());
        if (!layout)
            continue;
        (void)layout->layoutCaption();
        (void)layout->objectsCount();
        const std::size_t count = layout->imagesCount();
        const QRectF page(0, 0, 600, 800);
        for (std::size_t index = 0; index < count; ++index) {
            const Ref<ZOVLayoutImage> slot = layout->imageAtIndex(index);
            if (!slot)
                continue;
            (void)slot->imageRect();
            for (const QSizeF& sheet : sizes) {
                (void)slot->imageRectForDocumentSize(sheet);
                DrawAttributes attributes;
                attributes.documentSize = sheet;
                attributes.printSize = sizes.back();
                attributes.autoRotate = index % 2 == 1;
                (void)slot->drawnSize(page, QRectF(QPointF(), PrintCanvas::defaultPageSize()), attributes, QSizeF(3000, 2000));
            }
        }
        for (const QSizeF& printSize : sizes)
            (void)layout->isPictureSizeSupported(printSize, sizes.back());
    }
    return 0;
}
