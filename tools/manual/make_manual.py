#!/usr/bin/env python3
"""Builds the program's manual (one HTML page) from the user guide in README.md: the
sections from "Using the desktop program" up to "Layout". Standard library only.
Usage: make_manual.py README.md OUT.html"""
import html
import re
import sys

START = "## Using the desktop program"
END = "## Layout"


def inline(text):
    out = html.escape(text, quote=False)
    out = re.sub(r"`([^`]+)`", r"<code>\1</code>", out)
    out = re.sub(r"\*\*([^*]+)\*\*", r"<strong>\1</strong>", out)
    out = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r'<a href="\2">\1</a>', out)
    return out


def convert(lines):
    body, para, items, code = [], [], [], []

    def flush():
        if para:
            body.append("<p>" + inline(" ".join(para)) + "</p>")
            para.clear()
        if items:
            body.append("<ul>" + "".join("<li>" + inline(i) + "</li>" for i in items) + "</ul>")
            items.clear()
        if code:
            body.append("<pre>" + html.escape("\n".join(code)) + "</pre>")
            code.clear()

    for line in lines:
        if line.startswith("    ") and not items:
            if para:
                flush()
            code.append(line[4:])
            continue
        if code and line.strip():
            flush()
        image = re.match(r"!\[([^\]]*)\]\(([^)]+)\)", line.strip())
        heading = re.match(r"(#{2,4}) (.*)", line)
        if heading:
            flush()
            level = len(heading.group(1))
            body.append(f"<h{level}>{inline(heading.group(2))}</h{level}>")
        elif image:
            flush()
            body.append(f'<p><img alt="{html.escape(image.group(1))}" src="{html.escape(image.group(2))}"></p>')
        elif line.startswith("- "):
            if para:
                flush()
            items.append(line[2:].strip())
        elif items and line.startswith("  ") and line.strip():
            items[-1] += " " + line.strip()
        elif not line.strip():
            flush()
        else:
            para.append(line.strip())
    flush()
    return "\n".join(body)


def main():
    readme, out = sys.argv[1], sys.argv[2]
    text = open(readme, encoding="utf-8").read().splitlines()
    try:
        start = text.index(START)
    except ValueError:
        sys.exit(f"make_manual: no '{START}' section in {readme}")
    end = text.index(END) if END in text else len(text)
    page = f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Kelvara Data Recovery: manual</title>
<style>body{{font-family:sans-serif;max-width:52em;margin:2em auto;line-height:1.45;padding:0 1em}}
pre{{background:#f4f4f4;padding:.6em;overflow-x:auto}}code{{background:#f4f4f4}}img{{max-width:100%;border:1px solid #ccc}}</style>
</head><body>
<h1>Kelvara Data Recovery</h1>
{convert(text[start:end])}
</body></html>
"""
    open(out, "w", encoding="utf-8").write(page)


if __name__ == "__main__":
    main()
