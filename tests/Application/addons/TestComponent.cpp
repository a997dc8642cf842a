// An add-on for the add-on search's tests: "ZovTestComponent" puts one item into the Tools
// menu (titled after its bundle folder), "RefusingComponent" declines; other names answer null.
// "ConversionComponent" is the program's tests' way in: see below.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "Application/FileOperationLauncher.h"
#include "Application/MainMenu.h"
#include "Application/ZovTestComponent.h"
#include "Operations/ImageConvertor.h"
#include "Platform/FilePaths.h"
#include "Platform/Gui/Responder.h"

namespace {

class TestComponent : public vistel::ZovTestComponentProtocol {
public:
    explicit TestComponent(bool inserts) : inserts_(inserts) { }
    bool insertTo(vistel::Responder& application, vistel::MainMenu& menu) override
    {
        if (!inserts_)
            return false;
        const std::string name = vistel::lastPathComponent(path_);
        const std::string action = "addOn:" + name;
        application.setActionHandler(action, [](QObject*) { });
        menu.addEntry({"Tools", "Add-on " + name, action, 0, {}});
        return true;
    }
    std::string bundlePath() const override { return path_; }
    void setBundlePath(const std::string& path) override { path_ = path; }

private:
    bool inserts_;
    std::string path_;
};

// Once loaded, converts the pictures of $VISTEL_TEST_CONVERT/in to TIFF into
// $VISTEL_TEST_CONVERT/out as Convert does, and makes $VISTEL_TEST_CONVERT/question while the
// question about a taken name is on screen: a running batch, for tests of how the program ends.
class ConversionComponent : public TestComponent {
public:
    ConversionComponent() : TestComponent(false) { }
    bool insertTo(vistel::Responder&, vistel::MainMenu&) override
    {
        const char* folder = std::getenv("VISTEL_TEST_CONVERT");
        vistel::FileOperationLauncher* launcher = vistel::FileOperationLauncher::installed();
        if (!folder || !launcher)
            return false;
        const std::string root = folder;
        std::vector<std::string> pictures;
        for (const auto& entry : std::filesystem::directory_iterator(root + "/in"))
            pictures.push_back(entry.path());
        std::sort(pictures.begin(), pictures.end());
        launcher->convertImages(pictures, root + "/out",
                                vistel::Value::dictionary({{vistel::kImageConvertorFormatKey, "public.tiff"}}));
        auto* watch = new QTimer(qApp);
        QObject::connect(watch, &QTimer::timeout, [root] {
            QWidget* modal = QApplication::activeModalWidget();
            for (const QLabel* label : modal ? modal->findChildren<QLabel*>() : QList<QLabel*>())
                if (label->text().contains("already exists"))
                    std::ofstream(root + "/question") << label->text().toStdString();
        });
        watch->start(50);
        return false;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) vistel::ZovTestComponentProtocol* ZovTestComponentCreate(
    const char* className)
{
    const std::string name = className ? className : "";
    if (name == "ZovTestComponent")
        return new TestComponent(true);
    if (name == "RefusingComponent")
        return new TestComponent(false);
    if (name == "ConversionComponent")
        return new ConversionComponent;
    return nullptr;
}
