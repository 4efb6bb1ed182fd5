"""The window's theme as the page sees it: the theme query follows the
desktop's GTK settings at start, and a change of the desktop's theme reaches
the page's theme-changed listeners (and stops reaching them once they stop
listening)."""

import time
import unittest

from harness import HostEnv, HostWindow, XSettingsManager

LISTEN = """
    const done = arguments[0];
    const internals = window.__KAVRI_INTERNALS__;
    window.__themes = [];
    const id = internals.transformCallback((e) => window.__themes.push(e.payload));
    internals.invoke('plugin:event|listen', {event: 'kavri://theme-changed', handler: id})
      .then(() => done(id), (e) => done('refused ' + e));
"""


class ThemeQuery(unittest.TestCase):
    def test_theme_at_start_follows_the_gtk_settings(self):
        cases = [
            ("no settings", None, "light"),
            ("prefers dark", "[Settings]\ngtk-application-prefer-dark-theme=1\n", "dark"),
            ("dark theme name", "[Settings]\ngtk-theme-name=Adwaita-dark\n", "dark"),
            ("light theme name", "[Settings]\ngtk-theme-name=Adwaita\n", "light"),
        ]
        for what, settings, expected in cases:
            with self.subTest(what=what):
                env = HostEnv()
                if settings is not None:
                    folder = env.home / ".config" / "gtk-3.0"
                    folder.mkdir(parents=True)
                    (folder / "settings.ini").write_text(settings)
                with HostWindow(env) as w:
                    self.assertEqual(w.invoke("plugin:window|theme"), ("ok", expected))
                env.cleanup()


class ThemeChangedEvent(unittest.TestCase):
    def test_desktop_theme_changes_reach_the_listeners(self):
        env = HostEnv()
        settings = XSettingsManager()
        try:
            with HostWindow(env) as w:
                handler = w.execute_async(LISTEN)
                self.assertIsInstance(handler, int, handler)

                settings.set_theme_name("Adwaita-dark")
                w.wait_for("window.__themes.length === 1", 10)
                self.assertEqual(w.execute("return window.__themes"), ["dark"])
                self.assertEqual(w.invoke("plugin:window|theme"), ("ok", "dark"))

                # A change that keeps the theme dark or light sends nothing.
                settings.set_theme_name("HighContrast-dark")
                settings.set_theme_name("Adwaita")
                w.wait_for("window.__themes.length === 2", 10)
                self.assertEqual(w.execute("return window.__themes"), ["dark", "light"])

                w.invoke("plugin:event|unlisten", {"event": "kavri://theme-changed", "eventId": handler})
                settings.set_theme_name("Adwaita-dark")
                w.wait_for("true", 1)
                self.assertEqual(w.invoke("plugin:window|theme"), ("ok", "dark"))
                time.sleep(0.5)
                self.assertEqual(w.execute("return window.__themes"), ["dark", "light"])
        finally:
            settings.close()
            env.cleanup()


if __name__ == "__main__":
    unittest.main()
