# Headers precompiled for each layer and for the tests: the ones most files
# include, and nothing of a higher layer (the logic layer's list has no
# QtGui or QtWidgets header, so the layer wall stands with it).
set(PARLOWEN_LOGIC_PCH
  <algorithm> <chrono> <functional> <memory> <optional> <utility> <vector>
  <QByteArray> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash> <QList>
  <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <QCoroTask>)
set(PARLOWEN_UI_PCH
  <QApplication> <QColor> <QEvent> <QFrame> <QHBoxLayout> <QKeyEvent> <QLabel>
  <QMouseEvent> <QPainter> <QPainterPath> <QPushButton> <QScrollArea> <QToolButton>
  <QVBoxLayout> <QWidget>)
set(PARLOWEN_TEST_PCH <QTest> <QSignalSpy> <QTemporaryDir> <QProcess> <QElapsedTimer>)
