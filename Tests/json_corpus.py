"""Keeps each JSON object a Python test reads from boardinfo in the suite's
corpus (ORV_JSON_CORPUS, when set), which tools.json-schema validates
against docs/boardinfo.schema.json once the tests have run."""

import json
import os
from pathlib import Path


def loads(text, name):
    """The object in TEXT (str or bytes), kept as NAME-<pid>-<n>.json in the corpus."""
    corpus = os.environ.get("ORV_JSON_CORPUS")
    if corpus:
        folder = Path(corpus)
        folder.mkdir(parents=True, exist_ok=True)
        # One file per object: the pid keeps two tests apart, the count two reads of one.
        loads.count = getattr(loads, "count", 0) + 1
        data = text if isinstance(text, bytes) else text.encode()
        (folder / f"{name}-{os.getpid()}-{loads.count}.json").write_bytes(data)
    return json.loads(text)
