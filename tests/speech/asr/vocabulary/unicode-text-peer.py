#!/usr/bin/python3
"""Reference answers for the custom-vocabulary text tools, from Python's own Unicode support.

Reads a JSON list of strings on standard input and prints one JSON object per string: its NFC, NFKC and
NFD forms (unicodedata), its lower-case form (str.lower), its grapheme clusters (\\X of the regex
module), its form normalised for similarity, and the grapheme-level edit distance between it and
the next string of the list (clusters compared by canonical equivalence) with the similarity of
their lower-case forms.
"""
import json
import sys
import unicodedata

import regex


def clusters(text):
    return regex.findall(r"\X", text)


def edit_distance(first, second):
    a = [unicodedata.normalize("NFD", c) for c in clusters(first)]
    b = [unicodedata.normalize("NFD", c) for c in clusters(second)]
    previous = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        current = [i] + [0] * len(b)
        for j in range(1, len(b) + 1):
            current[j] = min(previous[j - 1] + (a[i - 1] != b[j - 1]), current[j - 1] + 1, previous[j] + 1)
        previous = current
    return previous[len(b)]


def similarity(first, second):
    a, b = first.lower(), second.lower()
    longer = max(len(clusters(a)), len(clusters(b)))
    return 1.0 if longer == 0 else 1.0 - edit_distance(a, b) / longer


def normalized_for_similarity(text):
    out = []
    after_space = True
    for c in text.lower():
        if unicodedata.category(c)[0] in "LMN" or c in "'-":
            out.append(c)
            after_space = False
        elif c in " \t\n":
            if not after_space and out:
                out.append(" ")
            after_space = True
    return "".join(out).strip()


def main():
    strings = json.load(sys.stdin)
    for index, text in enumerate(strings):
        following = strings[(index + 1) % len(strings)]
        print(json.dumps({
            "nfc": unicodedata.normalize("NFC", text),
            "nfkc": unicodedata.normalize("NFKC", text),
            "nfd": unicodedata.normalize("NFD", text),
            "lower": text.lower(),
            "clusters": clusters(text),
            "normalized": normalized_for_similarity(text),
            "distanceToNext": edit_distance(text, following),
            "similarityToNext": similarity(text, following),
        }))


if __name__ == "__main__":
    main()
