"""The grounded analysis engine: from a question and its documents to an
answer whose every figure is read from, or recomputed over, those documents.

It reads top-down: `readers` turn files into tables and pages; `profiling`,
`money` and `figures` say what each column and value is; `checks` recompute
what documents state; `questions` answer a plain question over the tables;
`summaries` and `refining` make and rework answers; `wording` sets them in
markdown; `engine` runs one turn through all of them. Nothing here knows HTTP
or the store: the chat turns call `engine`, in a worker process.
"""
