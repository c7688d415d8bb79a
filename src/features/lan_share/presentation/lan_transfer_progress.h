#pragma once

// The progress card of a running LAN transfer, on both screens: the file
// being moved, a bar (moving without a value until the first bytes), the
// bytes done of the total (in one unit) and the percentage, and the status
// line.

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QWidget;

namespace parlowen {

class ElidedLabel;

class LanTransferProgress : public QFrame {
    Q_OBJECT
public:
    explicit LanTransferProgress(QWidget* parent = nullptr);

    void setProgress(double progress, qint64 bytesDone, qint64 totalBytes, const std::optional<QString>& fileName,
                     const std::optional<QString>& statusMessage);

    QProgressBar* bar() const { return m_bar; }
    QString bytesText() const;
    QString percentText() const;
    QString fileName() const;
    QString statusText() const;

private:
    QWidget* m_fileRow = nullptr;
    ElidedLabel* m_fileName = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_bytes = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace parlowen
