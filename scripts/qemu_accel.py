"""The QEMU machine a firmware boot runs on and the accelerators it tries,
shared by the test runners."""

import os


def kvm_usable():
    """True when /dev/kvm can be opened; QEMU may still fail to run a guest on it."""
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
    except OSError:
        return False
    os.close(fd)
    return True


def accelerators(choice):
    """The accelerators to try in order for --accel auto, kvm or tcg: auto tries
    KVM first where it opens and falls back to software emulation."""
    return {"auto": ["kvm", "tcg"] if kvm_usable() else ["tcg"], "kvm": ["kvm"], "tcg": ["tcg"]}[choice]


def machine_command(firmware, drive, serial_log, accel):
    """QEMU for one boot: q35 with one CPU and 256 MiB, no display, network or
    reboot, the serial port written to serial_log, the folder drive as a FAT
    disk. firmware holds the options that give the machine its firmware
    (-bios FILE, or the pflash drives)."""
    command = ["qemu-system-x86_64", "-nodefaults", "-machine", f"q35,accel={accel}", "-m", "256", "-smp", "1",
               *firmware, "-display", "none", "-monitor", "none", "-serial", f"file:{serial_log}",
               "-nic", "none", "-no-reboot", "-drive", f"file=fat:rw:{drive},format=raw"]
    if accel == "kvm":
        command += ["-cpu", "host"]
    return command
