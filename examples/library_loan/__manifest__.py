{
    "name": "Library Loans",
    "version": "17.0.1.0.0",
    "category": "Library",
    "author": ["Example Library"],
    "website": "example.com",
    "license": "LGPL-3",
    "depends": ["library_book"],
    "data": [
        "views/library_loan_views.xml",
        "views/missing_menu.xml",
    ],
    "description": "Lend books to readers.",
    "active": True,
}
