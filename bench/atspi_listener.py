"""Listens on the accessibility bus as a screen reader does: for every change of text, value and
state of any application, so that toolkits send those events. Runs until it is killed."""

import pyatspi


def main():
    def heard(event):
        pass

    for kind in ("object:text-changed", "object:property-change", "object:state-changed",
                 "object:children-changed", "object:text-caret-moved", "focus:"):
        pyatspi.Registry.registerEventListener(heard, kind)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
