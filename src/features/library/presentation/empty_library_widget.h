#pragma once

#include <QScrollArea>

#include <functional>

class QPushButton;

namespace parlowen {

// What the library shows when it holds no video: an invitation to use the
// demo video or to import one.
class EmptyLibraryWidget : public QScrollArea {
    Q_OBJECT
public:
    EmptyLibraryWidget(std::function<void()> onImport, std::function<void()> onUseDemo, bool isImportingDemo,
                       QWidget* parent = nullptr);

    void setImportingDemo(bool importing);
    QPushButton* demoButton() const { return m_demo; }
    QPushButton* importButton() const { return m_import; }

private:
    std::function<void()> m_onImport;
    std::function<void()> m_onUseDemo;
    QPushButton* m_demo = nullptr;
    QPushButton* m_import = nullptr;
};

} // namespace parlowen
