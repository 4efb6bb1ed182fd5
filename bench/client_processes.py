"""Benchmark clients spread over a few forked processes, so that what is
measured is the daemon and not one client interpreter's lock.

Each process runs `target(*args_of(first, count), out)` for its share of the
clients (`first` is its first client's number) and puts one pair of lists on
`out`; `gather` joins the pairs of every process."""

import multiprocessing


def start(target, clients, processes, args_of):
    ctx = multiprocessing.get_context("fork")
    out = ctx.Queue()
    share = -(-clients // processes)
    procs = [ctx.Process(target=target, args=(*args_of(first, min(share, clients - first)), out))
             for first in range(0, clients, share)]
    for proc in procs:
        proc.start()
    return procs, out


def gather(procs, out):
    found, errors = [], []
    for _ in procs:
        some, errs = out.get()
        found.extend(some)
        errors.extend(errs)
    for proc in procs:
        proc.join()
    return found, errors
