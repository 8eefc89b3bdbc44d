// Reference pictures of the patches page, filled in with the page.
