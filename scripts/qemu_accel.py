"""The QEMU accelerators a firmware boot tries, shared by the test runners."""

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
