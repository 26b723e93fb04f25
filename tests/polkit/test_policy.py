#!/usr/bin/python3
"""Writes the test actions: copies of the shipped review action, so polkitd
parses and applies the very defaults that ship, under test action ids.

Usage: test_policy.py SHIPPED_POLICY OUTPUT
"""

import copy
import sys
import xml.etree.ElementTree as ET

SHIPPED_ID = "org.zarvopr.broker.review"
PREFIX = "org.zarvopr.broker.test."
# What 10-zarvopr-test.rules answers for each: review has no rule, so the
# shipped defaults decide.
SUFFIXES = ["review", "yes", "no", "auth", "keep"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    shipped, output = sys.argv[1:]
    tree = ET.parse(shipped)
    root = tree.getroot()
    actions = [a for a in root.findall("action") if a.get("id") == SHIPPED_ID]
    if len(actions) != 1:
        sys.exit(f"{shipped}: expected one action {SHIPPED_ID}")
    template = actions[0]
    root.remove(template)
    for suffix in SUFFIXES:
        action = copy.deepcopy(template)
        action.set("id", PREFIX + suffix)
        root.append(action)
    tree.write(output, encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    main()
