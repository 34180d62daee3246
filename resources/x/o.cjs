/* Veltrano skin: a calm light theme for the main window. */
QWidget#Form1, QGroupBox, QRadioButton {
    background-color: #eef2f7;
}
QGroupBox {
    border: 1px solid #b8c4d6;
    border-radius: 4px;
    margin-top: 8px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 3px;
    color: #1e3a8a;
}
QPushButton {
    color: #10214d;
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #dce5f2);
    border: 1px solid #8ea2c2;
    border-radius: 3px;
}
QPushButton:pressed {
    background-color: #c9d6ea;
}
QPushButton:disabled {
    color: #8a94a6;
}
QProgressBar {
    border: 1px solid #8ea2c2;
    border-radius: 3px;
    background: #ffffff;
    text-align: center;
    color: #10214d;
}
QProgressBar::chunk {
    background-color: #8fb4ef;
}
QTreeView {
    border: 1px solid #8ea2c2;
    background: #ffffff;
    selection-background-color: #2f6fd6;
}
