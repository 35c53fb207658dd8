"""What an export tells the designer: lines for Blender's report (the Info
log and the status bar), kept on the scene as well."""


class Report:
    def __init__(self):
        self.lines = []  # (level, text); levels as Blender's report takes them

    def info(self, text):
        self.lines.append(("INFO", text))

    def warning(self, text):
        self.lines.append(("WARNING", text))

    def error(self, text):
        self.lines.append(("ERROR", text))

    def text(self):
        return "\n".join(f"{level.capitalize()}: {text}" for level, text in self.lines)

    def deliver(self, operator, scene):
        """Hands every line to the operator's report and keeps them on the scene."""
        for level, text in self.lines:
            operator.report({level}, text)
        scene.zeb_map.last_report = self.text()
