// What the Windows port list makes of the system's device information: the serial number
// in a device instance path, and the list merged with the serial map and sorted.
#include "DevicePorts.h"

#include <QtTest>

class tst_Ports : public QObject {
    Q_OBJECT

private slots:
    void instancePaths_data();
    void instancePaths();
    void mergedAndSorted();
};

void tst_Ports::instancePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("serial");
    // Vendor and product are expected in upper case even from a lower-case path; a serial is
    // expected only where the part after the ids holds no '&', so the composite interface, CH340
    // and PL2303 rows expect none.
    QTest::newRow("CDC ACM") << "USB\\VID_2341&PID_0043\\75735323935351F0F1E0" << "2341" << "0043"
                             << "75735323935351F0F1E0";
    QTest::newRow("CDC ACM, lower case") << "usb\\vid_2e8a&pid_000a\\E6614103E7452D2F" << "2E8A" << "000A"
                                         << "E6614103E7452D2F";
    QTest::newRow("CDC ACM interface of a composite device")
        << "USB\\VID_2341&PID_8036&MI_00\\6&2C6B4E2F&0&0000" << "2341" << "8036" << "";
    // For an FTDIBUS path the serial is the third '+' field without its last character: A50285BIA
    // gives A50285BI, FT4ZQX1BB gives FT4ZQX1B, and a lone A gives nothing.
    QTest::newRow("FTDI, one channel") << "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000" << "0403" << "6001"
                                       << "A50285BI";
    QTest::newRow("FTDI, second channel") << "FTDIBUS\\VID_0403+PID_6010+FT4ZQX1BB\\0000" << "0403" << "6010"
                                          << "FT4ZQX1B";
    QTest::newRow("FTDI without a serial number") << "FTDIBUS\\VID_0403+PID_6001+A\\0000" << "0403" << "6001"
                                                  << "";
    QTest::newRow("CP210x") << "USB\\VID_10C4&PID_EA60\\0001" << "10C4" << "EA60" << "0001";
    QTest::newRow("CH340") << "USB\\VID_1A86&PID_7523\\5&1A2B3C4D&0&2" << "1A86" << "7523" << "";
    QTest::newRow("PL2303") << "USB\\VID_067B&PID_2303\\5&2A1C8D9F&0&1" << "067B" << "2303" << "";
    // An ACPI or Bluetooth path is expected to yield no vendor, product or serial.
    QTest::newRow("built-in UART") << "ACPI\\PNP0501\\1" << "" << "" << "";
    QTest::newRow("Bluetooth link")
        << "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1D80D4B1&0&000000000000_00000000"
        << "" << "" << "";
    // An empty path, like one with only two backslash-separated parts below, gives all three
    // fields empty.
    QTest::newRow("no path") << "" << "" << "" << "";
    QTest::newRow("too few parts") << "USB\\VID_2341&PID_0043" << "" << "" << "";
}

void tst_Ports::instancePaths()
{
    QFETCH(QString, path);
    const DeviceInstance device = parseDeviceInstance(path);
    // QTEST compares each field with the column of that name in the current data row.
    QTEST(device.vendorId, "vendor");
    QTEST(device.productId, "product");
    QTEST(device.serialNumber, "serial");
}

void tst_Ports::mergedAndSorted()
{
    const QList<DevicePort> devices = {
        {QStringLiteral("COM10"), QStringLiteral("USB Serial Device (COM10)"),
         QStringLiteral("USB\\VID_2341&PID_0043\\7573")},
        {QStringLiteral("COM4"), QStringLiteral("USB Serial Port (COM4)"),
         QStringLiteral("FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000")},
        {QStringLiteral("COM1"), QStringLiteral("Communications Port (COM1)"), QStringLiteral("ACPI\\PNP0501\\1")},
    };
    // The serial map repeats two of them and has two no device lists.
    const QList<SerialPortEntry> serialMap = {
        {QStringLiteral("COM1"), QStringLiteral("Serial0")},
        {QStringLiteral("CNCA0"), QStringLiteral("com0com10")},
        {QStringLiteral("com10 "), QStringLiteral("USBSER000")},
        {QStringLiteral("COM9"), QStringLiteral("Serial8")},
    };
    // Three devices and four map entries, two of which name ports the devices have, are expected
    // to merge into five entries.
    const QList<SerialPortEntry> ports = mergePortLists(devices, serialMap);
    QStringList shown;
    for (const SerialPortEntry &port : ports)
        shown << port.name + u'|' + port.about;
    // COM names come in order of their number, COM9 before COM10, with other names after; a
    // device's serial follows its description after a comma, and COM1, whose path holds none,
    // keeps its description alone. The map's "com10 " matches COM10 despite case and the trailing
    // blank, while COM9, known only to the map, keeps the map's text.
    QCOMPARE(shown, QStringList({
                        "COM1|Communications Port (COM1)",
                        "COM4|USB Serial Port (COM4), A50285BI",
                        "COM9|Serial8",
                        "COM10|USB Serial Device (COM10), 7573",
                        "CNCA0|com0com10",
                    }));
    // Without device information (as under Wine) the serial map is the list.
    QCOMPARE(mergePortLists({}, serialMap).size(), serialMap.size());
}

// QTEST_GUILESS_MAIN runs these tests under a QCoreApplication, since they use no widgets.
QTEST_GUILESS_MAIN(tst_Ports)
#include "tst_ports.moc"
