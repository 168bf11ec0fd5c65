"""Every stage accepts the documented arguments and succeeds at once."""


class VEXA:
    def config(self, **kwargs):
        return 0

    def load_onnx(self, model, **kwargs):
        return 0

    def build(self, **kwargs):
        return 0

    def accuracy_analysis(self, **kwargs):
        return 0

    def export_vexa(self, export_path):
        return 0
