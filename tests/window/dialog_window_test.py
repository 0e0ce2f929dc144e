#!/usr/bin/env python3
"""The dialogs in the real window under Xvfb, in one language at one window size.

    dialog_window_test.py --probe Q --artifacts DIR --language zh|en --size 1200x820

The page walks the settings, update and change-log dialogs through their states
(dialog_tour.js); at each one the test takes a screenshot into DIR and checks
that every open panel sits on whole pixels inside the window and that these
three need no scroll bar and cut no label short."""

import argparse
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb_support import (Program, Xvfb, fake_pointer_move, find_window, image_spread, move_resize_and_focus, pixel,
                          remove_tree, screenshot, temp_root, wait_for, window_info)

TITLE = "Corvanthe Studio - 具身智能工作台"
TOUR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dialog_tour.js")
OWN_DIALOGS = {"settings-dialog", "update-dialog", "changelog-dialog", "replace-run-dialog"}
ARGS = None


class DialogWindowTest(unittest.TestCase):
    def test_dialogs(self):
        width, height = (int(v) for v in ARGS.size.split("x"))
        root = temp_root("dialog-window-")
        self.addCleanup(remove_tree, root)
        out = os.path.join(root, "tour.json")
        with open(TOUR) as f:
            script = "const LANGUAGE = %s;\n" % json.dumps(ARGS.language) + f.read()
        os.makedirs(ARGS.artifacts, exist_ok=True)
        prefix = os.path.join(ARGS.artifacts, "dialogs-%s-%s" % (ARGS.language, ARGS.size))

        with Xvfb() as xvfb:
            program = Program(ARGS.probe, xvfb.display, root,
                              env={"STUDIO_PROBE_SCRIPT": script, "STUDIO_PROBE_OUT": out}).start()
            self.addCleanup(program.stop)
            window = wait_for(lambda: find_window(xvfb.display, TITLE) or program.proc.poll() is not None, 60,
                              what="the window")
            self.assertIsInstance(window, str, program.stderr())
            wait_for(lambda: window_info(xvfb.display, window).get("Map State") == "IsViewable", 60,
                     what="the window to be shown")
            move_resize_and_focus(xvfb.display, window, 0, 0, width, height)
            wait_for(lambda: window_info(xvfb.display, window).get("Width") == str(width), 30, what="the resize")
            first = prefix + "-0.png"

            def painted():
                screenshot(xvfb.display, first, crop="%dx%d+0+0" % (width, height))
                return image_spread(first) > 0.01
            wait_for(painted, 120, interval=1, what="the page to paint")
            os.remove(first)

            shots = []
            fake_pointer_move(xvfb.display, 10, 5)
            number = 1
            while True:
                want = "#%02xc864" % number
                wait_for(lambda: os.path.exists(out) or pixel(xvfb.display, width - 1, height - 1) == want, 120,
                         interval=0.1, what="dialog state %d" % number)
                if os.path.exists(out):
                    break
                shot = "%s-%d.png" % (prefix, number)
                screenshot(xvfb.display, shot, crop="%dx%d+0+0" % (width, height))
                shots.append(shot)
                fake_pointer_move(xvfb.display, number + 10, 5)
                number += 1

        with open(out) as f:
            result = json.load(f)
        self.assertNotIn("error", result, program.stderr())
        self.assertEqual(program.guard_refusals(), [])
        states = result["states"]
        self.assertEqual(len(states), len(shots))
        for state, shot in zip(states, shots):
            named = "%s-%s.png" % (prefix, state["name"])
            os.replace(shot, named)
            print("screenshot:", named)
        # Only the restart agreed to while the shell ran; the frozen countdown applied nothing.
        self.assertEqual(result["applied"], [{"filePath": "/tmp/Corvanthe_Studio_0.3.0_x86_64.run"}], result["applied"])

        seen = {}
        for state in states:
            self.assertEqual(state["viewport"], [width, height], state["name"])
            self.assertTrue(state["panels"], "no dialog open in " + state["name"])
            for panel in state["panels"]:
                where = "%s in %s" % (panel["id"], state["name"])
                left, top, w, h = panel["rect"]
                seen[panel["id"]] = True
                self.assertEqual((left, top), (round(left), round(top)), "off whole pixels: %s %s" % (where, panel["rect"]))
                self.assertEqual(w, round(w), where)
                self.assertTrue(left >= 0 and top >= 0 and left + w <= width and top + h <= height,
                                "outside the window: %s %s" % (where, panel["rect"]))
                if panel["id"] in OWN_DIALOGS:  # the network guide scrolls by design
                    self.assertFalse(panel["scrolls"], "the panel scrolls: " + where)
                    self.assertEqual(panel["truncated"], [], "text cut short: " + where)
        self.assertEqual(set(seen), OWN_DIALOGS | {"pi-ip-guide"})


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--language", choices=("zh", "en"), required=True)
    parser.add_argument("--size", required=True)
    ARGS = parser.parse_args()
    suite = unittest.TestSuite([DialogWindowTest("test_dialogs")])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
