// Reference pictures of the settings page, filled in with the page.
