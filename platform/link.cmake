# Platform services for the link area: target_sources(platform PRIVATE ...) here.
