#!/usr/bin/env python3
"""unlist-opt.py IN OUT: copies the gzip-compressed data tar IN of a Debian package to OUT without the
member of the folder /opt itself; every other member keeps its header (name, mode, owner, time) and
data as they are. GNU tar's --delete corrupts such archives, hence this copy."""

import gzip
import sys
import tarfile


def main(source: str, target: str) -> None:
    with tarfile.open(source, "r:gz") as old, gzip.GzipFile(target, "wb", compresslevel=9, mtime=0) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=old.format) as new:
            for member in old:
                if member.isdir() and member.name.rstrip("/") in ("./opt", "opt"):
                    continue
                new.addfile(member, old.extractfile(member) if member.isreg() else None)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
