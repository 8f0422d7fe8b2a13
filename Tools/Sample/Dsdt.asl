// The built-in sample's DSDT: one PCI host bridge. The build compiles it
// with iasl into Sample/Dsdt.aml, the first raw section of the sample's ACPI
// table storage file.
DefinitionBlock ("", "DSDT", 2, "ORVSMP", "ORVBOARD", 1)
{
    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Name (_CID, EisaId ("PNP0A03"))
            Name (_UID, Zero)
        }
    }
}
