{
    "name": "Library Books",
    "summary": "Keep track of the books of a small library",
    "version": "1.0",
    "category": "Library",
    "author": "Example Library",
    "website": "https://example.com/library",
    "license": "Proprietary",
    "depends": ["base"],
    "data": [
        "security/ir.model.access.csv",
        "views/library_book_views.xml",
        "views/library_book_views.xml",
    ],
    "installable": True,
}
