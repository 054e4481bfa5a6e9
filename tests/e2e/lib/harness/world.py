"""The program's private world: its HOME, XDG folders, settings and screenshot folder."""

import json
import os
from pathlib import Path

SCREENCAPTURE_DOMAIN = "com.apple.screencapture"


class World:
    """A home of its own, so the program under test never sees the user's files or settings."""

    def __init__(self, root, home="home"):
        self.root = Path(root)
        self.home = self.root / home
        self.config = self.home / ".config"
        self.data = self.home / ".local" / "share"
        self.cache = self.home / ".cache"
        self.runtime = self.root / "runtime"
        self.desktop = self.home / "Desktop"
        for folder in (self.config, self.data, self.cache, self.desktop):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
        os.chmod(self.runtime, 0o700)

    def env(self):
        return {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_RUNTIME_DIR": str(self.runtime),
        }

    # Files of the program

    @property
    def settings_folder(self):
        return self.config / "Pegwillow"

    @property
    def defaults_path(self):
        return self.settings_folder / "defaults.json"

    @property
    def inbox(self):
        return self.data / "Pegwillow" / "Screenshots"

    def domain_path(self, domain):
        return self.settings_folder / "domains" / f"{domain}.json"

    def write_user_dirs(self, **folders):
        """Names the XDG user folders in $XDG_CONFIG_HOME/user-dirs.dirs, as xdg-user-dirs does (a
        localized desktop names them in its language), and creates them. Keys as in the file without
        XDG_ and _DIR: write_user_dirs(pictures="Bilder", videos="Videos"). Returns the paths by key."""
        paths = {key: self.home / name for key, name in folders.items()}
        lines = [f'XDG_{key.upper()}_DIR="$HOME/{name}"' for key, name in folders.items()]
        (self.config / "user-dirs.dirs").write_text("\n".join(lines) + "\n")
        for path in paths.values():
            path.mkdir(parents=True, exist_ok=True)
        return paths

    def folder(self, name):
        """A folder in the home, created if needed."""
        path = self.home / name
        path.mkdir(parents=True, exist_ok=True)
        return path

    # Settings

    def write_defaults(self, settings):
        """Replaces the program's settings (write before launch, or to change them on disk)."""
        _write_json(self.defaults_path, settings)

    def update_defaults(self, **changes):
        settings = self.read_defaults() or {}
        settings.update(changes)
        self.write_defaults(settings)

    def read_defaults(self):
        """The settings object, or None when the file is missing or is not a JSON object."""
        return _read_json(self.defaults_path)

    def pegged(self):
        """The persisted line ("pegged"), or None when it is not stored as a list."""
        value = (self.read_defaults() or {}).get("pegged")
        return value if isinstance(value, list) else None

    def write_domain(self, domain, settings):
        _write_json(self.domain_path(domain), settings)

    def read_domain(self, domain):
        return _read_json(self.domain_path(domain))

    def point_screenshots_at(self, folder):
        """Tells the program, through the screenshot tool's settings, where screenshots are saved."""
        settings = self.read_domain(SCREENCAPTURE_DOMAIN) or {}
        settings["location"] = str(folder)
        self.write_domain(SCREENCAPTURE_DOMAIN, settings)


def _write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    staged = path.with_name(f".{path.name}.harness")
    staged.write_text(json.dumps(value, indent=2) + "\n")
    os.replace(staged, path)


def _read_json(path):
    try:
        value = json.loads(Path(path).read_text())
    except (OSError, ValueError):
        return None
    return value if isinstance(value, dict) else None
